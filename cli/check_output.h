// How a check is shown: lines for people, or one JSON object (--json).
#pragma once

#include "check.h"
#include "settings.h"

namespace ndcli {

void PrintCheck(const CheckResult& result, const Settings& settings);
// 0 when the level reached settings.accept; else 1 (none, local), 3 (portal),
// 4 (limited); 130 when a stop request ended the check.
int CheckExitStatus(const CheckResult& result, const Settings& settings);

}  // namespace ndcli

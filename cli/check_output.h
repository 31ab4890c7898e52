// How a check is shown: lines for people, or one JSON object (--json).
#pragma once

#include "check.h"
#include "settings.h"

namespace ndcli {

void PrintCheck(const CheckResult& result, const Settings& settings);

}  // namespace ndcli

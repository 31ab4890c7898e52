// The events of netdetect watch, printed by the main thread: one line each,
// or one JSON object per line.
#pragma once

#include "module_events.h"
#include "settings.h"

namespace ndcli {

void PrintEvent(const WatchEvent& event, const Settings& settings);

}  // namespace ndcli

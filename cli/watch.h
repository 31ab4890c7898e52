// netdetect watch: subscribe, print events until a stop request (Ctrl-C), then
// unsubscribe, close the object and unload the module on the main thread.
#pragma once

#include "settings.h"

namespace ndcli {

// 0 after a clean stop, 1 when the module failed to subscribe or left
// blocks on the host heap. Throws UsageError when the module cannot be loaded.
int RunWatch(const Settings& settings);

}  // namespace ndcli

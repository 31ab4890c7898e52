// How netdetect wait ends on standard output: one line for people, or one
// JSON object.
#pragma once

#include <chrono>
#include <string>

#include "settings.h"
#include "wait.h"

namespace ndcli {

// "the network" or "the Internet": what the wait is for.
const char* Awaited(const Settings& settings);
// A time-out as given: "30 s", "2.5 s".
std::string TimeoutText(std::chrono::milliseconds ms);

void PrintWait(const WaitResult& result, const Settings& settings);

}  // namespace ndcli

// How netdetect wait ends on standard output: one line for people, or one
// JSON object.
#pragma once

#include <chrono>
#include <string>

#include "settings.h"
#include "wait.h"

namespace ndcli {

// A time waited, for people: "1.2 s".
std::string Seconds(std::chrono::milliseconds ms);
// A time-out as given: "30 s", "2.5 s".
std::string TimeoutText(std::chrono::milliseconds ms);

void PrintWait(const WaitResult& result, const Settings& settings);

}  // namespace ndcli

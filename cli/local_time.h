// Local timestamps for output: "2025-03-01 12:00:00.250" for people and
// "2025-03-01T12:00:00.250+01:00" for JSON.
#pragma once

#include <chrono>
#include <string>

namespace ndcli {

std::string LocalTimeText(std::chrono::system_clock::time_point when);
std::string LocalTimeIso(std::chrono::system_clock::time_point when);

}  // namespace ndcli

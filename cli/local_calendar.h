// The system's part of local time: the calendar fields of a moment in the
// local time zone, daylight saving included. Thread-safe, unlike
// std::localtime. Lives in cli/posix/ or cli/windows/.
#pragma once

#include <ctime>

namespace ndcli {

std::tm LocalCalendar(std::time_t seconds);

}  // namespace ndcli

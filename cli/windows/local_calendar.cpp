/*
 * Breaks a time into local calendar fields with localtime_s.
 */
#include "local_calendar.h"

namespace ndcli {

std::tm LocalCalendar(std::time_t seconds) {
  std::tm local{};
  localtime_s(&local, &seconds);
  return local;
}

}  // namespace ndcli

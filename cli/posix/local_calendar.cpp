/*
 * Converts through localtime_r, which fills the caller's own buffer instead of shared static
 * storage.
 */
#include "local_calendar.h"

namespace ndcli {

std::tm LocalCalendar(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace ndcli

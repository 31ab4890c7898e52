/*
 * Formats a moment as local time with milliseconds, for people or as ISO 8601 with the UTC offset.
 * Both public functions go through Format, which asks LocalCalendar once and hands the same fields
 * to strftime and UtcOffset, so the printed offset belongs to the printed time.
 */
#include "local_time.h"

#include <cstdio>
#include <ctime>

#include "local_calendar.h"

namespace ndcli {

namespace {

// "+01:00": the local calendar read as if it were UTC, minus the moment
// itself. Computed here rather than with strftime's %z, which not every C
// library gives as an offset.
std::string UtcOffset(const std::tm& local, std::time_t seconds) {
  using namespace std::chrono;
  // tm counts years from 1900 and months from 0, while chrono wants the full year and months from
  // 1.
  const year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                            day{static_cast<unsigned>(local.tm_mday)}};
  const auto asUtc = sys_days{date} + hours{local.tm_hour} + minutes{local.tm_min} + std::chrono::seconds{local.tm_sec};
  const int offsetMinutes = static_cast<int>(duration_cast<minutes>(asUtc - sys_seconds{std::chrono::seconds{seconds}}).count());
  // The sign is printed apart from the digits, since the hours alone would lose it: -30 minutes
  // gives -30 / 60 == 0 and must read "-00:30"; -210 reads "-03:30".
  const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char text[32];
  std::snprintf(text, sizeof text, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

std::string Format(std::chrono::system_clock::time_point when, bool iso) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  if (millis < 0) millis += 1000;
  const std::tm local = LocalCalendar(seconds);
  char date[32];
  std::strftime(date, sizeof date, iso ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &local);
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03d", date, static_cast<int>(millis));
  std::string result = text;
  if (iso) result += UtcOffset(local, seconds);
  return result;
}

}  // namespace

std::string LocalTimeText(std::chrono::system_clock::time_point when) { return Format(when, false); }
std::string LocalTimeIso(std::chrono::system_clock::time_point when) { return Format(when, true); }

}  // namespace ndcli

#include "local_time.h"

#include <cstdio>
#include <ctime>

namespace ndcli {

namespace {

std::string Format(std::chrono::system_clock::time_point when, bool iso) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  if (millis < 0) millis += 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[32];
  std::strftime(date, sizeof date, iso ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &local);
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03d", date, static_cast<int>(millis));
  std::string result = text;
  if (iso) {
    char zone[8];
    std::strftime(zone, sizeof zone, "%z", &local);  // +0100
    std::string z = zone;
    result += z.size() == 5 ? z.substr(0, 3) + ":" + z.substr(3) : z;
  }
  return result;
}

}  // namespace

std::string LocalTimeText(std::chrono::system_clock::time_point when) { return Format(when, false); }
std::string LocalTimeIso(std::chrono::system_clock::time_point when) { return Format(when, true); }

}  // namespace ndcli

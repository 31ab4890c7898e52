// How long a change notice waits before its pass: the settling alone, or
// until the oldest of the last ten passes is a second old, across the wrap of
// the tick count too.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detect/notice_pacing.h"

namespace {

struct PacingCase {
  const char* name;
  std::vector<win32::DWORD> starts;  // ticks of the passes so far
  win32::DWORD notice;               // tick of the notice
  win32::DWORD hold;
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

// Ten passes 5 ms apart from `first`.
std::vector<win32::DWORD> TenFrom(win32::DWORD first) {
  std::vector<win32::DWORD> starts;
  for (win32::DWORD i = 0; i < 10; ++i) starts.push_back(first + 5 * i);
  return starts;
}

class Pacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(Pacing, HoldsANoticeForTheSettlingOrTheRestOfTheSecond) {
  const PacingCase& c = GetParam();
  NoticePacing pacing;
  for (win32::DWORD start : c.starts) pacing.PassStarted(start);
  EXPECT_EQ(pacing.HoldFor(c.notice), c.hold);
}

const PacingCase kPacingCases[] = {
    {"NoPassYet", {}, 1000, 5},
    {"NinePassesInAMoment", {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008}, 1009, 5},
    {"TenPassesIn45Ms", TenFrom(1000), 1045, 955},
    {"TheOldestASecondOld", TenFrom(1000), 2000, 5},
    {"LessThanTheSettlingLeft", TenFrom(1000), 1998, 5},
    // An eleventh pass at 1050: the oldest of the last ten is now 1005.
    {"TheOldestLeavesTheRing",
     [] {
       std::vector<win32::DWORD> starts = TenFrom(1000);
       starts.push_back(1050);
       return starts;
     }(),
     1060, 945},
    {"AcrossTheWrap", TenFrom(0xFFFFFFF0u), 0x1Du, 955},
};

INSTANTIATE_TEST_SUITE_P(Cases, Pacing, ::testing::ValuesIn(kPacingCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

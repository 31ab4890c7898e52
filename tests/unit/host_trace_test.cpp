// The host's trace formatter (printf directives, %terr, robustness) and the
// trace sink as the module reaches it through the imported HostTrace.
#include <atomic>
#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/errors.h>
#include <hostapi/host.h>

#include "host/host.h"
#include "host/trace_format.h"
#include "support/trace_text.h"

namespace {

using namespace hostapi;

// No format attribute on it on purpose: the cases include directives printf
// does not know.
constexpr auto Format = ndtest::FormatTraceValues;

// Each case is formatted while the table is built, and the loop then compares the results.
TEST(HostTraceFormat, PrintfDirectivesAndErrorNames) {
  struct Case {
    std::string got;
    std::string want;
  };
  // Short lengths cut the value as in C: 70000 - 65536 = 4464 for %hd, and 300 - 256 = 44 for
  // %hhu. A star takes its width or precision from the values before the one printed. %terr prints
  // the code's name, or eight hex digits when the code has none, so 0x12 gives 0x00000012.
  const Case cases[] = {
      {Format("%d|%i|%u", -5, 7, 3000000000u), "-5|7|3000000000"},
      {Format("%x %X %08X %#x", 0xabu, 0xabu, 0xabu, 0x1fu), "ab AB 000000AB 0x1f"},
      {Format("%5d|%-5d|%+d|%05d", 42, 42, 42, -42), "   42|42   |+42|-0042"},
      {Format("%ld %lld %lu %llx", -1L, -2LL, 3UL, 0x1234567890ULL), "-1 -2 3 1234567890"},
      {Format("%hd %hhu %zu", 70000, 300, size_t{9}), "4464 44 9"},
      {Format("[%s] [%5s] [%-5s] [%.2s]", "abc", "ab", "ab", "xyz"), "[abc] [   ab] [ab   ] [xy]"},
      {Format("%c%c", 'o', 'k'), "ok"},
      {Format("%s and %s", static_cast<const char*>(nullptr), "x"), "(null) and x"},
      {Format("%*d|%-*d|%.*s", 4, 7, 3, 1, 2, "abc"), "   7|1  |ab"},
      {Format("%08.3f %e", 3.14159, 1.5), "0003.142 1.500000e+00"},
      {Format("100%%"), "100%"},
      {Format("err: %terr, flags: %x", errNO_ROOM, 5u), "err: errNO_ROOM, flags: 5"},
      {Format("[%terr]", errOK), "[errOK]"},
      {Format("[%terr]", errNOT_IMPLEMENTED), "[errNOT_IMPLEMENTED]"},
      {Format("[%terr]", tERROR(0x8000DEAD)), "[0x8000DEAD]"},
      {Format("[%terr]", tERROR(0x12)), "[0x00000012]"},
      {Format(ndtest::trace::kNetState.format, "on"), ndtest::TraceText(ndtest::trace::kNetState, "on")},
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// An unknown directive is copied to the output as it stands. Taking a value for it would shift the
// later ones, and the %d that follows would read the wrong argument.
TEST(HostTraceFormat, UnknownDirectivesConsumeNothing) {
  struct Case {
    std::string got;
    const char* want;
  };
  // In "%*y %d" the only value is 3: had the star taken it, nothing would be left for %d. A width
  // before terr makes that directive unknown too.
  const Case cases[] = {
      {Format("%y %d", 5), "%y 5"},
      {Format("%n%d", 4), "%n4"},          // never writes through a value
      {Format("%Ld %d", 6), "%Ld 6"},      // L with an integer conversion
      {Format("%lc|%ls %d", 8), "%lc|%ls 8"},
      {Format("%*y %d", 3), "%*y 3"},      // its '*' is not read either
      {Format("%08terr %d", 9), "%08terr 9"},
      {Format("tail %"), "tail %"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// A width or precision taken from the format or from a star is cut to 1024, so a bad trace cannot
// ask for a huge output.
TEST(HostTraceFormat, HugeWidthsAreBounded) {
  EXPECT_EQ(Format("%100000d", 1).size(), 1024u);
  EXPECT_EQ(Format("%.100000d", 1).size(), 1024u);
  // A negative star width means left alignment with its absolute value, which is bounded in the
  // same way.
  EXPECT_EQ(Format("%*d", -100000, 1).size(), 1024u);
  EXPECT_EQ(Format("%.*d|", -3, 12), "12|");  // a negative precision counts as none
  // The bound applies to padding and digits, not to the text itself: all 5000 characters come
  // through between the brackets.
  const std::string longText(5000, 'a');
  EXPECT_EQ(Format("<%s>", longText.c_str()), "<" + longText + ">");
}

TEST(HostTraceFormat, ErrorNamesCoverTheSharedCodes) {
  EXPECT_STREQ(ndhost::ErrorName(errBUFFER_TOO_SMALL), "errBUFFER_TOO_SMALL");
  EXPECT_STREQ(ndhost::ErrorName(errSTRING_RANGE), "errSTRING_RANGE");
  EXPECT_STREQ(ndhost::ErrorName(errRECORD_MISMATCH_ERROR), "errRECORD_MISMATCH_ERROR");
  // A code without a name gives null rather than a placeholder, so callers have to check before
  // using the result.
  EXPECT_EQ(ndhost::ErrorName(tERROR(0x80000045)), nullptr);
}

// The trace function takes a va_list, so this wrapper turns ordinary arguments into one. va_end
// must wait until the call has returned, because the values are read during it.
tERROR CallTrace(tHostTrace trace, void* object, tDWORD level, const char* format, ...) {
  va_list values;
  va_start(values, format);
  tERROR code = trace(object, level, format, values);
  va_end(values);
  return code;
}

TEST(HostTraceSink, KeepsObjectLevelAndTextFilteredByLevel) {
  ndhost::Host host;
  tHostTrace trace = ndtest::ResolveHostTrace(host);
  ASSERT_NE(trace, nullptr);
  std::vector<std::string> printed;
  host.traces().SetCallback([&](const ndhost::TraceRecord& r) { printed.push_back(r.text); });
  // The limit is inclusive: levels 300 and 400 are kept and 500 is dropped, though the dropped
  // call still returns errOK.
  host.traces().SetMaxLevel(400);

  EXPECT_EQ(CallTrace(trace, host.root(), 300, "registered [%terr]", errNO_ROOM), errOK);
  EXPECT_EQ(CallTrace(trace, nullptr, 500, "routine %d", 1), errOK);  // filtered out
  EXPECT_EQ(CallTrace(trace, nullptr, 400, "state %s", "on"), errOK);

  // A copy, so the later Clear does not affect the records being checked.
  const auto records = host.traces().Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].object, host.root());
  EXPECT_EQ(records[0].level, 300u);
  EXPECT_EQ(records[0].text, "registered [errNO_ROOM]");
  EXPECT_EQ(records[1].object, nullptr);
  EXPECT_EQ(records[1].text, "state on");
  // The callback got the same texts in the same order, so filtering applies to it as well.
  EXPECT_EQ(printed, host.traces().Texts());
  host.traces().Clear();
  EXPECT_TRUE(host.traces().Records().empty());
}

TEST(HostTraceSink, TwoHostsKeepTheirOwnTraces) {
  ndhost::Host first, second;
  tHostTrace a = ndtest::ResolveHostTrace(first), b = ndtest::ResolveHostTrace(second);
  // The call carries no host argument, and the object may be null, so the function pointer itself
  // has to tell which host a trace belongs to.
  ASSERT_NE(a, b);
  CallTrace(a, nullptr, 1, "to first");
  CallTrace(b, nullptr, 1, "to second");
  EXPECT_EQ(first.traces().Texts(), std::vector<std::string>{"to first"});
  EXPECT_EQ(second.traces().Texts(), std::vector<std::string>{"to second"});
}

TEST(HostTraceSink, TracesFromManyThreadsAllArrive) {
  ndhost::Host host;
  tHostTrace trace = ndtest::ResolveHostTrace(host);
  // Atomic, so the count stays right even if callbacks overlap.
  std::atomic<int> seen{0};
  host.traces().SetCallback([&](const ndhost::TraceRecord&) { ++seen; });
  std::vector<std::thread> threads;
  // Four threads of 200 traces make the 800 expected below. The lambda takes t by value because
  // the loop goes on changing it.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Level 500 is kept here, as this test sets no maximum level.
      for (int i = 0; i < 200; ++i) CallTrace(trace, nullptr, 500, "thread %d line %d", t, i);
    });
  // All threads must finish before the counts are read, and before the locals they refer to go
  // away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(host.traces().Records().size(), 800u);
  EXPECT_EQ(seen.load(), 800);
}

}  // namespace

// The RAS connection probe over a fake "rasapi32.dll" and the registry
// seams. The system reports a modem connection, so every IsInetAvailable
// counts the RAS connections once: a count of 0 answers 0x8000004B without a
// sweep; -1 or a count above 0 runs the sweep, which (no servers listed)
// answers 0.
#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/errors.h>
#include <hostapi/netdetect.h>
#include <win32/registry.h>
#include <win32/registry_seams.h>
#include <win32/test_seams.h>
#include <win32/wininet.h>

#include "support/detection_fixture.h"
#include "support/trace_text.h"

namespace {

using ndtest::fake::ras;
using ndtest::fake::wininet;
using win32::HKEY_LOCAL_MACHINE;
using win32::RASCS_Connected;
using win32::RASCS_Disconnected;

// Checks how an object decides, at its first count, whether to use rasapi32.dll, and how it then
// counts connections on every call. Three parameterised suites vary the registry switch, the
// missing part of the library and the list of connections. A skipped library, a failed call and a
// live connection all lead to the same answer, so the traces, the library's reference count and
// the fake's call counters tell them apart. The decision lasts as long as the object, so a test
// that needs it made again has to open a new one.
constexpr hostapi::tERROR kNoSweep = hostapi::errINET_NOT_AVAILABLE;
constexpr hostapi::tERROR kSwept = 0;
constexpr const char* kKey = hostapi::kDialupSwitchKey;
constexpr const char* kValue = hostapi::kDialupSwitchValue;

// The case tables further down copy these strings while the program starts. Objects in one source
// file are initialised in the order of their definitions, so these must stay above the tables.
const std::string kLoading = ndtest::TraceText(ndtest::trace::kRasLoading);
const std::string kLoaded = ndtest::TraceText(ndtest::trace::kRasLoaded);
const std::string kFailed = ndtest::TraceText(ndtest::trace::kRasLoadFailed);
const std::string kSkipped = ndtest::TraceText(ndtest::trace::kRasSkipped);

class RasProbe : public ndtest::DetectionTest {
 protected:
  void SetUp() override {
    DetectionTest::SetUp();
    wininet.Answer(win32::TRUE, win32::INTERNET_CONNECTION_MODEM);
  }
};

// ---- The registry switch --------------------------------------------------------

struct SwitchCase {
  const char* name;
  // Inside the struct kValue is this enumerator; outside it the plain name is the registry value's
  // name. That is why the test writes SwitchCase::kValue for the one and kValue for the other.
  enum { kNoKey, kNoValue, kValue } registry;
  win32::DWORD value;
  bool skipped;
};

// GoogleTest finds this through the argument's type and prints the case name in failures, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class RegistrySwitch : public RasProbe, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(RegistrySwitch, DecidesOnceWhetherTheLibraryIsLoaded) {
  const SwitchCase& c = GetParam();
  // For kNoKey neither branch runs, so the key stays absent.
  if (c.registry == SwitchCase::kNoValue) win32::test::CreateRegistryKey(HKEY_LOCAL_MACHINE, kKey);
  if (c.registry == SwitchCase::kValue) {
    win32::test::SetRegistryDword(HKEY_LOCAL_MACHINE, kKey, kValue, c.value);
  }

  for (int i = 0; i < 3; ++i) {
    // A skipped library counts as -1 and so leads to the sweep. A loaded one finds no connections,
    // counts 0 and answers without it.
    EXPECT_EQ(host.IsInetAvailable(object), c.skipped ? kSwept : kNoSweep) << i;
  }

  EXPECT_EQ(win32::test::RegistryOpenCount(), 1) << "read at the first count only";
  EXPECT_EQ(win32::test::LastRegistryOpenAccess(), win32::KEY_READ);
  // Applies to all cases, including the one where the key opens but holds no value: the key must
  // be closed there too.
  EXPECT_EQ(win32::test::OpenRegistryKeyCount(), 0);
  if (c.skipped) {
    EXPECT_EQ(Count(kSkipped), 1);
    EXPECT_EQ(LevelOf(kSkipped), 400u);
    EXPECT_EQ(Count(kLoading), 0);
    EXPECT_EQ(win32::test::LibraryRefCount("rasapi32.dll"), 0);
    EXPECT_EQ(ras.enumCalls, 0);
  } else {
    EXPECT_EQ(Count(kSkipped), 0);
    EXPECT_EQ(Count(kLoading), 1);
    EXPECT_EQ(Count(kLoaded), 1);
    EXPECT_EQ(win32::test::LibraryRefCount("rasapi32.dll"), 1);
    // The library is loaded once, but the connections are enumerated anew in each of the three
    // calls.
    EXPECT_EQ(ras.enumCalls, 3);
  }
}

// 0x100 has a low byte of zero, so a test of that byte alone would wrongly take it for 0.
const SwitchCase kSwitchCases[] = {
    {"KeyMissing", SwitchCase::kNoKey, 0, false},
    {"ValueMissing", SwitchCase::kNoValue, 0, false},
    {"Value0", SwitchCase::kValue, 0, false},
    {"Value1", SwitchCase::kValue, 1, true},
    {"AnyNonZeroValue", SwitchCase::kValue, 0x100, true},
};

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RegistrySwitch, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RasProbe, LaterChangesOfTheSwitchHaveNoEffect) {
  EXPECT_EQ(host.IsInetAvailable(object), kNoSweep);
  // Written after the first count. Had it been read again, the next call would skip the library
  // and answer kSwept.
  win32::test::SetRegistryDword(HKEY_LOCAL_MACHINE, kKey, kValue, 1);
  EXPECT_EQ(host.IsInetAvailable(object), kNoSweep);
  EXPECT_EQ(Count(kSkipped), 0);
  EXPECT_EQ(ras.enumCalls, 2);
}

// ---- A library that cannot be had ------------------------------------------------

struct MissingCase {
  const char* name;
  const char* function;  // the function removed, or null for the whole library
  std::vector<std::string> traces;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class MissingRasApi : public RasProbe, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingRasApi, IsTracedOnceAndNeverTriedAgain) {
  const MissingCase& c = GetParam();
  if (c.function == nullptr) {
    libraries.Remove("rasapi32.dll");
  } else {
    // The library still loads but the lookup of this one function fails, which is a later point of
    // failure than a missing file.
    libraries.SetFunction("rasapi32.dll", c.function, nullptr);
  }

  // Without a usable library the count is -1 and not 0: not knowing leads to a sweep, where no
  // connections would not.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(host.IsInetAvailable(object), kSwept) << i;

  std::vector<std::string> rasTraces;
  // Keeps the lines about RAS in their order and drops the other detection traces. A retry in the
  // second or third call would show up here as a repeated line.
  for (const std::string& text : Texts()) {
    if (text.find("rasapi32") != std::string::npos || text.find(" RAS ") != std::string::npos) {
      rasTraces.push_back(text);
    }
  }
  EXPECT_EQ(rasTraces, c.traces);
  EXPECT_EQ(LevelOf(kLoading), 500u);
  EXPECT_EQ(LevelOf(kFailed), 350u);
  EXPECT_EQ(win32::test::RegistryOpenCount(), 1) << "the registry is not read again";
  EXPECT_EQ(win32::test::LibraryRefCount("rasapi32.dll"), 0) << "freed at once";
  // One missing function rules out the other as well, so neither may be called.
  EXPECT_EQ(ras.enumCalls + ras.statusCalls, 0);
}

// Only the whole-library case lacks kLoaded; in the other two the load succeeds and is traced
// before the lookup fails.
const MissingCase kMissingCases[] = {
    {"Library", nullptr, {kLoading, kFailed}},
    {"RasEnumConnectionsA", "RasEnumConnectionsA", {kLoading, kLoaded, kFailed}},
    {"RasGetConnectStatusA", "RasGetConnectStatusA", {kLoading, kLoaded, kFailed}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MissingRasApi, ::testing::ValuesIn(kMissingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Counting ---------------------------------------------------------------------

struct CountCase {
  const char* name;
  std::vector<win32::DWORD> states;
  // The index counts from 0, so 1 means the second connection.
  int failingEntry;  // whose status call fails, or -1
  hostapi::tERROR answer;
  std::string trace;  // the trace that ends the count
  hostapi::tDWORD level;
  int statusCalls;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class RasCount : public RasProbe, public ::testing::WithParamInterface<CountCase> {};

TEST_P(RasCount, CountsConnectedEntriesOrAnswersMinus1) {
  const CountCase& c = GetParam();
  ras.SetConnections(c.states);
  if (c.failingEntry >= 0) ras.statusErrors[c.failingEntry] = win32::ERROR_INVALID_HANDLE;

  EXPECT_EQ(host.IsInetAvailable(object), c.answer);

  EXPECT_EQ(Count(c.trace), 1);
  EXPECT_EQ(LevelOf(c.trace), c.level);
  int countTraces = 0;
  for (const std::string& text : Texts()) {
    if (text.find("active RAS connection(s)") != std::string::npos) ++countTraces;
  }
  // Level 600 marks the line of a finished count. A count that failed at level 300 must not report
  // a number as well.
  EXPECT_EQ(countTraces, c.level == 600 ? 1 : 0);
  EXPECT_EQ(ras.enumCalls, 1);
  // A failing status call ends the loop: with three entries and a failure at index 1, two calls
  // are made and the third entry is never asked.
  EXPECT_EQ(ras.statusCalls, c.statusCalls);
  // The 16-entry buffer with the size set in its first entry, a sized record.
  EXPECT_EQ(ras.lastBufferSize, 16 * sizeof(win32::RASCONNA));
  EXPECT_EQ(ras.lastEntrySize, sizeof(win32::RASCONNA));
  if (c.statusCalls > 0) {
    // The literal catches a change in the record's layout, which the sizeof comparisons above
    // would simply follow.
    EXPECT_EQ(ras.lastStatusSize, 288u);
  }
}

// Parentheses make 17 copies of the state, one more than the 16-entry buffer holds. Braces would
// make a list of two values instead.
const std::vector<win32::DWORD> kSeventeen(17, RASCS_Connected);

// In StatusOfSecondOfThreeFails the first entry is connected, yet the answer comes from -1 and not
// from a partial count of 1. The 6 in its trace is the ERROR_INVALID_HANDLE that the test plants.
const CountCase kCountCases[] = {
    {"NoConnection", {}, -1, kNoSweep, ndtest::TraceText(ndtest::trace::kRasActive, 0), 600, 0},
    {"OneOfTwoConnected", {RASCS_Connected, RASCS_Disconnected}, -1, kSwept,
     ndtest::TraceText(ndtest::trace::kRasActive, 1), 600, 2},
    {"NoneOfTwoConnected", {0x1000, RASCS_Disconnected}, -1, kNoSweep,
     ndtest::TraceText(ndtest::trace::kRasActive, 0), 600, 2},
    {"SixteenConnected", std::vector<win32::DWORD>(16, RASCS_Connected), -1, kSwept,
     ndtest::TraceText(ndtest::trace::kRasActive, 16), 600, 16},
    {"StatusOfSecondOfThreeFails", {RASCS_Connected, RASCS_Connected, RASCS_Connected}, 1, kSwept,
     ndtest::TraceText(ndtest::trace::kRasStatusFailed, 6), 300, 2},
    // More connections than the buffer holds: the system's too-small-buffer code.
    {"SeventeenConnections", kSeventeen, -1, kSwept, ndtest::TraceText(ndtest::trace::kRasEnumFailed, 603),
     300, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, RasCount, ::testing::ValuesIn(kCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RasProbe, FailedCallsAreTriedAgainNextTime) {
  ras.enumError = 611;
  EXPECT_EQ(host.IsInetAvailable(object), kSwept);
  EXPECT_EQ(host.IsInetAvailable(object), kSwept);
  // Two calls, two traces: a failed enumeration is not remembered, unlike a failed load of the
  // library.
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kRasEnumFailed, 611)), 2);

  ras.enumError = 0;
  ras.SetConnections({RASCS_Connected});
  ras.statusErrors[0] = 668;
  EXPECT_EQ(host.IsInetAvailable(object), kSwept);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kRasStatusFailed, 668)), 1);

  ras.statusErrors[0] = 0;
  EXPECT_EQ(host.IsInetAvailable(object), kSwept);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kRasActive, 1)), 1);
  // Two failed enumerations, one that succeeded before its status call failed, and one complete
  // count make 4.
  EXPECT_EQ(ras.enumCalls, 4);
  EXPECT_EQ(Count(kLoading), 1);
  EXPECT_EQ(win32::test::LibraryRefCount("rasapi32.dll"), 1);
}

// The first count decides about the library; several threads counting at
// once load it once, and none counts with a handle whose functions are not
// stored yet.
TEST_F(RasProbe, FirstCountsOnSeveralThreadsLoadTheLibraryOnce) {
  // With a connection present every thread should answer kSwept. An unusable library would give
  // the same answer, so the six count traces below are what proves that each thread really
  // counted.
  ras.SetConnections({RASCS_Connected});
  for (int round = 0; round < 10; ++round) {
    std::atomic<bool> go{false};
    std::atomic<int> swept{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        if (host.IsInetAvailable(object) == kSwept) ++swept;
      });
    }
    go = true;
    // The lambdas hold references to locals of this round, so all threads must be joined before
    // the round ends.
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(swept, 6) << "round " << round;
    EXPECT_EQ(Count(kLoading), 1) << "round " << round;
    EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kRasActive, 1)), 6) << "round " << round;
    EXPECT_EQ(win32::test::LibraryRefCount("rasapi32.dll"), 1) << "round " << round;
    // Closing gives back the object's single library reference, which the next line confirms.
    Close();
    EXPECT_EQ(win32::test::LibraryRefCount("rasapi32.dll"), 0) << "round " << round;
    host.traces().Clear();
    // A new object has made no decision yet, so the next round races for the first count again.
    object = NewObject();
  }
}

}  // namespace

// Kernel objects of the platform layer: events, waits, thread handles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/wine.h"
#include "win32/kernel.h"
#include "win32/test_seams.h"

namespace win32 {
namespace {

constexpr DWORD kBound = 10000;  // ms; a wait that should end at once, bounded

HANDLE ManualEvent(bool signalled = false) { return CreateEventA(nullptr, TRUE, signalled, nullptr); }

// Closes its handles at the end of the test, whatever happens.
struct Handles {
  std::vector<HANDLE> list;
  HANDLE Add(HANDLE handle) {
    list.push_back(handle);
    return handle;
  }
  ~Handles() {
    for (HANDLE handle : list) CloseHandle(handle);
  }
};

TEST(PlatformWait, ReportsLowestSignalledIndex) {
  struct Case {
    unsigned signalled;  // bit i: event i is set
    DWORD expected;
  } cases[] = {
      {0b000, WAIT_TIMEOUT},      {0b001, WAIT_OBJECT_0},     {0b010, WAIT_OBJECT_0 + 1},
      {0b100, WAIT_OBJECT_0 + 2}, {0b110, WAIT_OBJECT_0 + 1}, {0b111, WAIT_OBJECT_0},
  };
  for (const Case& c : cases) {
    Handles events;
    HANDLE list[3];
    for (unsigned i = 0; i < 3; ++i) list[i] = events.Add(ManualEvent((c.signalled >> i) & 1));
    EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, 0), c.expected) << "signalled " << c.signalled;
  }
}

TEST(PlatformWait, FinishEventWinsOverRunEventEveryTime) {
  Handles events;
  HANDLE finishAndRun[] = {events.Add(ManualEvent(true)), events.Add(ManualEvent(true))};
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(WaitForMultipleObjects(2, finishAndRun, FALSE, INFINITE), WAIT_OBJECT_0);
  }
}

TEST(PlatformWait, TimesOutAfterTheTimeGiven) {
  Handles events;
  HANDLE event = events.Add(ManualEvent());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(PlatformWait, EndsWhenAnotherThreadSetsAnEvent) {
  Handles events;
  HANDLE list[] = {events.Add(ManualEvent()), events.Add(ManualEvent())};
  std::thread setter([&] {
    Sleep(20);
    SetEvent(list[1]);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, kBound), WAIT_OBJECT_0 + 1);
  setter.join();
}

TEST(PlatformWait, WaitAllNeedsEveryObject) {
  Handles events;
  HANDLE list[] = {events.Add(ManualEvent(true)), events.Add(ManualEvent())};
  EXPECT_EQ(WaitForMultipleObjects(2, list, TRUE, 0), WAIT_TIMEOUT);
  SetEvent(list[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, list, TRUE, 0), WAIT_OBJECT_0);
}

TEST(PlatformEvent, ManualResetStaysSetUntilReset) {
  Handles events;
  HANDLE event = events.Add(ManualEvent());
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

// Waiters that are blocked on an event when it is set are released by that
// SetEvent: a ResetEvent right after it takes nothing back, and an
// auto-reset event gives its one signal to exactly one of them.
struct PulseCase {
  const char* what;
  BOOL manualReset;
  int waiters;
  int released;
};

class PlatformEventPulse : public ::testing::TestWithParam<PulseCase> {};

TEST_P(PlatformEventPulse, SetThenResetReleasesTheWaitersOfThatMoment) {
  const PulseCase& c = GetParam();
  Handles events;
  HANDLE event = events.Add(CreateEventA(nullptr, c.manualReset, FALSE, nullptr));
  std::atomic<int> started{0}, released{0}, timedOut{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < c.waiters; ++i) {
    waiters.emplace_back([&] {
      ++started;
      const DWORD result = WaitForSingleObject(event, 3000);
      ++(result == WAIT_OBJECT_0 ? released : timedOut);
    });
  }
  while (started < c.waiters) Sleep(1);
  Sleep(300);  // every waiter has gone from counting itself into its wait
  EXPECT_TRUE(SetEvent(event));
  EXPECT_TRUE(ResetEvent(event));
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(released, c.released);
  EXPECT_EQ(timedOut, c.waiters - c.released);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlatformEventPulse,
                         ::testing::Values(PulseCase{"Manual", TRUE, 200, 200},
                                           PulseCase{"Auto", FALSE, 5, 1}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(PlatformEvent, AutoResetReleasesOneWait) {
  Handles events;
  HANDLE event = events.Add(CreateEventA(nullptr, FALSE, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

// The stand-in's own limit: Windows shares named events between processes,
// which nothing here needs.
TEST(PlatformEvent, NamedEventsAreRefused) {
  if (ndtest::RunningOnWindows()) GTEST_SKIP() << "Windows makes named events";
  SetLastError(0);
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "shared"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(test::OpenHandleCount(), 0);
}

TEST(PlatformHandle, BadHandlesFailWithInvalidHandle) {
  Handles events;
  HANDLE good = events.Add(ManualEvent(true));
  // Closed last: Windows may hand a closed value out again to the next handle.
  HANDLE closed = ManualEvent();
  ASSERT_TRUE(CloseHandle(closed));
  HANDLE bad[] = {nullptr, closed};
  for (HANDLE handle : bad) {
    HANDLE pair[] = {good, handle};
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(handle));
    EXPECT_FALSE(ResetEvent(handle));
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

// INVALID_HANDLE_VALUE is also the current process's pseudo-handle: a wait
// on it runs to its time-out, closing it succeeds, and it is no event.
TEST(PlatformHandle, AllBitsSetIsTheCurrentProcess) {
  Handles events;
  HANDLE process[] = {INVALID_HANDLE_VALUE, events.Add(ManualEvent())};
  EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(2, process, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(process[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, process, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_TRUE(CloseHandle(INVALID_HANDLE_VALUE));
  SetLastError(0);
  EXPECT_FALSE(SetEvent(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(PlatformHandle, BadArgumentsFailWithInvalidParameter) {
  Handles events;
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, events.Add(ManualEvent(true)));
  struct Case {
    DWORD count;
    const HANDLE* handles;
  } cases[] = {{0, many.data()}, {MAXIMUM_WAIT_OBJECTS + 1, many.data()}};
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, FALSE, 0), WAIT_FAILED) << c.count;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
}

// Windows hands a closed handle's value out again at once; the stand-in never
// does, so that a stale handle fails there instead of reaching a newer object.
TEST(PlatformHandle, ValuesAreNotReusedAndCountsReturnToZero) {
  const bool valuesReused = ndtest::RunningOnWindows();
  std::vector<HANDLE> seen;
  for (int i = 0; i < 3; ++i) {
    HANDLE event = ManualEvent();
    EXPECT_EQ(test::OpenHandleCount(), 1);
    for (HANDLE old : seen) {
      if (!valuesReused) {
        EXPECT_NE(event, old);
      }
    }
    seen.push_back(event);
    CloseHandle(event);
  }
  EXPECT_EQ(test::OpenHandleCount(), 0);
}

TEST(PlatformHandle, WaitOnAHandleClosedMeanwhileEndsNormally) {
  HANDLE event = ManualEvent();
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForSingleObject(event, 200); });
  Sleep(20);
  CloseHandle(event);
  Handles later;
  HANDLE next = later.Add(ManualEvent(true));
  if (!ndtest::RunningOnWindows()) {
    EXPECT_NE(next, event);  // see ValuesAreNotReused...
  }
  waiter.join();
  // Whether the wait had begun when the handle was closed is up to the
  // scheduler. Windows reuses handle values: a wait that began only after
  // the value named the new, signalled event sees that event.
  const bool reused = next == event;
  EXPECT_TRUE(result == WAIT_TIMEOUT || result == WAIT_FAILED || (reused && result == WAIT_OBJECT_0)) << result;
}

struct Gate {
  HANDLE open = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  void* seen = nullptr;
  ~Gate() {
    CloseHandle(open);
    CloseHandle(done);
  }
};

unsigned WINAPI WaitAtGate(void* parameter) {
  auto* gate = static_cast<Gate*>(parameter);
  gate->seen = parameter;
  WaitForSingleObject(gate->open, kBound);
  SetEvent(gate->done);
  return 0;
}

TEST(PlatformThread, HandleSignalsWhenTheStartRoutineReturns) {
  Gate gate;
  unsigned id = 0;
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WaitAtGate, &gate, 0, &id));
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(test::OpenHandleCount(), 3);
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  SetEvent(gate.open);
  ASSERT_EQ(WaitForSingleObject(thread, kBound), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_EQ(gate.seen, &gate);
  EXPECT_FALSE(SetEvent(thread));
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_EQ(test::OpenHandleCount(), 2);
}

TEST(PlatformThread, ClosingTheHandleOfARunningThreadLetsItFinish) {
  Gate gate;
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WaitAtGate, &gate, 0, nullptr));
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(CloseHandle(thread));
  SetEvent(gate.open);
  EXPECT_EQ(WaitForSingleObject(gate.done, kBound), WAIT_OBJECT_0);
  EXPECT_EQ(test::OpenHandleCount(), 2);
}

TEST(PlatformThread, CreationFailureSeamGivesZeroAndNoHandle) {
  {
    test::ThreadCreationFailure failure;
    EXPECT_EQ(_beginthreadex(nullptr, 0, WaitAtGate, nullptr, 0, nullptr), 0u);
  }
  EXPECT_EQ(test::OpenHandleCount(), 0);
}

}  // namespace
}  // namespace win32

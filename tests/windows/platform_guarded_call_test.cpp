// The structured-exception guard on Windows, where the exceptions are the
// system's: a real access violation, a guard inside a guarded call, and
// guards on several threads at once.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <win32/kernel.h>

namespace {

// An address in the first page, which is never mapped: writing it faults.
volatile int* volatile g_unmapped = reinterpret_cast<volatile int*>(16);

void WritesUnmappedMemory(void* context) {
  ++*static_cast<int*>(context);
  *g_unmapped = 1;
}

void Raises(void*) { win32::RaiseException(0xE0000001); }

// A callee that handles its own exception with a guard of its own.
void HandlesItsOwnException(void* context) {
  *static_cast<bool*>(context) = win32::GuardedCall(&Raises, nullptr);
}

TEST(GuardedCallOnWindows, AnAccessViolationIsReportedAndTheThreadGoesOn) {
  for (int round = 0; round < 3; ++round) {
    int calls = 0;
    EXPECT_TRUE(win32::GuardedCall(&WritesUnmappedMemory, &calls)) << round;
    EXPECT_EQ(calls, 1) << round;
  }
}

TEST(GuardedCallOnWindows, AnExceptionTheCalleeHandlesNeverReachesTheOuterGuard) {
  bool innerRaised = false;
  EXPECT_FALSE(win32::GuardedCall(&HandlesItsOwnException, &innerRaised));
  EXPECT_TRUE(innerRaised);
  // The outer guard's frame came off the chain: a later fault is caught by a
  // new guard, not by a stale one.
  int calls = 0;
  EXPECT_TRUE(win32::GuardedCall(&WritesUnmappedMemory, &calls));
}

void Returns(void* context) { ++*static_cast<int*>(context); }

TEST(GuardedCallOnWindows, EachThreadsGuardTakesOnlyItsOwnThreadsExceptions) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> wrong{0};  // calls whose result was not their own
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&wrong, t] {
      for (int round = 0; round < kRounds; ++round) {
        const bool faulting = (round + t) % 2 == 0;
        int calls = 0;
        const bool raised = win32::GuardedCall(faulting ? &WritesUnmappedMemory : &Returns, &calls);
        if (raised != faulting || calls != 1) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

// Critical sections, the tick count, the version and the last error of the
// platform layer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "win32/kernel.h"
#include "win32/test_seams.h"

#include "support/deadline.h"

namespace win32 {
namespace {

TEST(PlatformCriticalSection, OwnerReentersOthersWaitForTheLastLeave) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  int guarded = 0;

  EnterCriticalSection(&section);
  EnterCriticalSection(&section);  // recursion must not deadlock
  std::thread other([&] {
    EnterCriticalSection(&section);
    guarded = 2;
    SetEvent(entered);
    LeaveCriticalSection(&section);
  });
  guarded = 1;
  LeaveCriticalSection(&section);
  // Still held once: the other thread must not get in.
  EXPECT_EQ(WaitForSingleObject(entered, 50), WAIT_TIMEOUT);
  EXPECT_EQ(guarded, 1);
  LeaveCriticalSection(&section);
  EXPECT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);
  other.join();
  EXPECT_EQ(guarded, 2);

  CloseHandle(entered);
  DeleteCriticalSection(&section);
  EXPECT_EQ(section.impl, nullptr);
}

TEST(PlatformTickCount, FakeClockStandsStillAndWraps) {
  struct Case {
    DWORD set, advance, expected;
  } cases[] = {
      {1000, 0, 1000}, {1000, 30001, 31001}, {0xFFFFFFF0, 0x20, 0x10}, {0xFFFFFFFF, 1, 0},
  };
  for (const Case& c : cases) {
    test::FakeTickCount ticks(c.set);
    ticks.Advance(c.advance);
    Sleep(2);
    EXPECT_EQ(GetTickCount(), c.expected) << c.set << " + " << c.advance;
  }
}

// Windows's count moves in steps of the system timer, up to 16 ms apart, so
// a sleep may show up to one step short; the stand-in's moves every ms.
TEST(PlatformTickCount, RealClockMovesForwardAndAdvanceFreezesIt) {
  constexpr DWORD kStep = 16;
  const DWORD before = GetTickCount();
  Sleep(40);
  EXPECT_GE(GetTickCount() - before, 40u - kStep);  // unsigned difference: right across a wrap

  {
    test::FakeTickCount ticks(GetTickCount());
    ticks.Advance(5000);
    const DWORD frozen = GetTickCount();
    EXPECT_GE(frozen - before, 5040u - kStep);
    Sleep(20);
    EXPECT_EQ(GetTickCount(), frozen);
  }
  EXPECT_LT(GetTickCount() - before, 5000u) << "the real count again";
}

// Sleep and the timed waits block on the virtual clock until it has moved
// their whole time-out on (across the wrap too), however long they last in
// real time; a signal still ends a wait at once.
TEST(PlatformVirtualClock, SleepAndWaitTimeOutsEndOnlyWhenTheClockHasMovedOn) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct Case {
    const char* name;
    DWORD start;
    DWORD (*block)(HANDLE event);  // blocks for 500 ms of the clock
  } cases[] = {
      {"Sleep", 1000, [](HANDLE) -> DWORD { Sleep(500); return WAIT_TIMEOUT; }},
      {"SleepAcrossTheWrap", 0xFFFFFF00u, [](HANDLE) -> DWORD { Sleep(500); return WAIT_TIMEOUT; }},
      {"WaitForSingleObject", 1000, [](HANDLE e) { return WaitForSingleObject(e, 500); }},
      {"WaitForMultipleObjects", 1000,
       [](HANDLE e) { return WaitForMultipleObjects(1, &e, FALSE, 500); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::VirtualClock clock(c.start);
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread blocked([&] { result = c.block(event); });
    EXPECT_TRUE(ndtest::WaitUntil([&] { return clock.Blocked() == 1; }, 10000));
    clock.Advance(499);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), WAIT_FAILED) << "ended before the clock moved far enough";
    clock.Advance(1);
    blocked.join();
    EXPECT_EQ(result.load(), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(clock.Blocked(), 0);
  }

  test::VirtualClock clock(0);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "no block at 0";
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread signalled([&] { result = WaitForSingleObject(event, 500); });
  EXPECT_TRUE(ndtest::WaitUntil([&] { return clock.Blocked() == 1; }, 10000));
  SetEvent(event);
  signalled.join();
  EXPECT_EQ(result.load(), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(event);
}

OSVERSIONINFOA AskVersion(BOOL& result, DWORD size = sizeof(OSVERSIONINFOA)) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = size;
  info.dwPlatformId = 0xEEEE;  // shows whether a failing call wrote anything
  result = GetVersionExA(&info);
  return info;
}

TEST(PlatformVersion, DefaultIsNt61Build7601) {
  BOOL ok = FALSE;
  OSVERSIONINFOA info = AskVersion(ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 7601u);
  EXPECT_EQ(GetVersion(), 0x1DB10106u);  // build 7601 << 16 | minor 1 << 8 | major 6
}

TEST(PlatformVersion, SeamsSetTheVersionAndFailure) {
  BOOL ok = FALSE;
  OSVERSIONINFOA info{};
  {
    test::FakeVersion version(VER_PLATFORM_WIN32_WINDOWS, 4, 10);
    info = AskVersion(ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
    EXPECT_EQ(info.dwMajorVersion, 4u);
    EXPECT_EQ(info.dwMinorVersion, 10u);
    EXPECT_EQ(GetVersion() & 0x8000FFFFu, 0x80000A04u);  // bit 31 set off NT

    version.SetFails(true);
    info = AskVersion(ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(info.dwPlatformId, 0xEEEEu);
  }
  info = AskVersion(ok);  // the default again
  EXPECT_TRUE(ok);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.dwMajorVersion, 6u);
}

TEST(PlatformVersion, SizeFieldMustNameAKnownStructure) {
  struct Case {
    DWORD size;
    bool ok;
  } cases[] = {{148, true}, {156, true}, {0, false}, {147, false}, {152, false}};
  for (const Case& c : cases) {
    union {
      OSVERSIONINFOA info;
      char bytes[156];
    } buffer{};
    buffer.info.dwOSVersionInfoSize = c.size;
    SetLastError(0);
    EXPECT_EQ(GetVersionExA(&buffer.info) != FALSE, c.ok) << c.size;
    EXPECT_EQ(GetLastError(), c.ok ? 0 : ERROR_INSUFFICIENT_BUFFER) << c.size;
  }
}

// The main thread sets and reads its own error while the other thread runs,
// between calls of no other kind: any call may change it (starting or
// joining a thread does, on Windows).
TEST(PlatformProcess, LastErrorBelongsToEachThreadAndPidIsReal) {
  std::atomic<bool> go{false}, otherDone{false};
  std::atomic<DWORD> seenByOther{1};
  std::thread other([&] {
    while (!go) {
    }
    seenByOther = GetLastError();
    SetLastError(ERROR_PROC_NOT_FOUND);
    otherDone = true;
  });
  SetLastError(ERROR_MOD_NOT_FOUND);
  go = true;
  while (!otherDone) {
  }
  const DWORD own = GetLastError();
  other.join();
  EXPECT_EQ(seenByOther, ERROR_SUCCESS);
  EXPECT_EQ(own, ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

}  // namespace
}  // namespace win32

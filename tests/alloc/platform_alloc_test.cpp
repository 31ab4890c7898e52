// The platform layer with each C++ allocation of one of its threads refused
// in turn, where the module's sweeps (detection_alloc_test.cpp) cannot reach
// every case: a Windows call answers as Windows does (null, or its error
// code) and never throws, and what a refused call leaves behind lets the
// next call work.
//
// Rows: _beginthreadex and CreateEventA on the calling thread; the first
// reading of the link table (in a child of fork, which starts without the
// parent's tables, so that each refusal meets a table not made yet); the
// address-change watcher thread, refused by its name while it takes a
// request.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <win32/iphlpapi.h>
#include <win32/kernel.h>
#include <win32/test_seams.h>

#include "refusing_new.h"
#include "support/process_facts.h"

namespace {

using namespace win32;

// The threads of this process once they number `expected`, or after a
// second: a joined thread may still be listed for a moment while the
// kernel ends it.
int ThreadCountSettled(int expected) {
  for (int waited = 0; waited < 1000 && ndtest::ThreadCount() != expected; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ndtest::ThreadCount();
}

unsigned WINAPI WaitForRelease(void* release) {
  WaitForSingleObject(static_cast<HANDLE>(release), INFINITE);
  return 0;
}

TEST(PlatformAllocations, AThreadRunsExactlyWhenItsHandleWasGiven) {
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(release, nullptr);
  const int threads = ndtest::ThreadCount();
  const int handles = test::OpenHandleCount();
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
    uintptr_t thread = 0;
    bool threw = false;
    ndtest::alloc::Refuse(n);
    try {
      thread = _beginthreadex(nullptr, 0, &WaitForRelease, release, 0, nullptr);
    } catch (...) {
      threw = true;
    }
    const bool refused = ndtest::alloc::StopRefusing() >= n;
    EXPECT_FALSE(threw) << "_beginthreadex threw";
    if (thread == 0) {
      EXPECT_TRUE(refused);
      EXPECT_EQ(ThreadCountSettled(threads), threads) << "a thread runs that no handle names";
      EXPECT_EQ(test::OpenHandleCount(), handles);
    } else {
      EXPECT_EQ(test::OpenHandleCount(), handles + 1);
      SetEvent(release);
      EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE), WAIT_OBJECT_0);
      CloseHandle(reinterpret_cast<HANDLE>(thread));
      ResetEvent(release);
    }
    if (!refused) break;
  }
  CloseHandle(release);
}

TEST(PlatformAllocations, CreateEventAnswersNullWithTheErrorOfWindows) {
  const int handles = test::OpenHandleCount();
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
    HANDLE event = nullptr;
    bool threw = false;
    ndtest::alloc::Refuse(n);
    try {
      event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    } catch (...) {
      threw = true;
    }
    const bool refused = ndtest::alloc::StopRefusing() >= n;
    const DWORD error = GetLastError();
    EXPECT_FALSE(threw) << "CreateEventA threw";
    if (event == nullptr) {
      EXPECT_TRUE(refused);
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
      EXPECT_EQ(test::OpenHandleCount(), handles);
    } else {
      CloseHandle(event);
    }
    if (!refused) break;
  }
}

// The builtin "iphlpapi.dll", loaded while this lives.
struct IpHlpApi {
  HMODULE library = LoadLibraryA("iphlpapi.dll");
  IpHlpApi() = default;
  IpHlpApi(const IpHlpApi&) = delete;
  IpHlpApi& operator=(const IpHlpApi&) = delete;
  ~IpHlpApi() { FreeLibrary(library); }
  template <typename Fn>
  Fn Get(const char* name) const {
    return library != nullptr ? reinterpret_cast<Fn>(GetProcAddress(library, name)) : nullptr;
  }
};

// What a child of fork reports by its exit status, one bit each.
enum ChildEnd { kRefused = 1, kThrew = 2, kLaterReadFailed = 4 };

TEST(PlatformAllocations, ALinkTableRefusedWhileMadeIsMadeByTheNextReading) {
  const IpHlpApi library;
  const auto getTable = library.Get<GetIpAddrTableFn>("GetIpAddrTable");
  ASSERT_NE(getTable, nullptr);
  DWORD size = 0;
  ASSERT_EQ(getTable(nullptr, &size, FALSE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of the first reading refused");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int end = 0;
      DWORD childSize = 0;
      ndtest::alloc::Refuse(n);
      try {
        getTable(nullptr, &childSize, FALSE);
      } catch (...) {
        end |= kThrew;
      }
      if (ndtest::alloc::StopRefusing() >= n) end |= kRefused;
      childSize = 0;
      if (getTable(nullptr, &childSize, FALSE) != ERROR_INSUFFICIENT_BUFFER) end |= kLaterReadFailed;
      _exit(end);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    const int end = WEXITSTATUS(status);
    EXPECT_FALSE(end & kThrew) << "GetIpAddrTable threw";
    EXPECT_FALSE(end & kLaterReadFailed) << "the reading after the refusal failed";
    if (!(end & kRefused)) break;
  }
}

constexpr ULONG_PTR kStatusCancelled = 0xC0000120;

TEST(PlatformAllocations, TheAddressChangeWatcherLivesThroughEachRefusal) {
  const IpHlpApi library;
  const auto notify = library.Get<NotifyAddrChangeFn>("NotifyAddrChange");
  const auto cancel = library.Get<CancelIPChangeNotifyFn>("CancelIPChangeNotify");
  ASSERT_TRUE(notify && cancel);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const int threads = ndtest::ThreadCount();
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of the watcher refused");
    ndtest::alloc::RefuseOnThreadNamed(test::kAddressChangeWatcherName, n);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    HANDLE notice = nullptr;
    ASSERT_EQ(notify(&notice, &overlapped), static_cast<DWORD>(ERROR_IO_PENDING));
    // Time for the watcher to list the request and poll; refused, it
    // completes the request as a change it may have missed.
    const bool completed = WaitForSingleObject(event, 50) == WAIT_OBJECT_0;
    const bool cancelled = cancel(&overlapped) != FALSE;
    const bool refused = ndtest::alloc::StopRefusingOnThreadNamed() >= n;
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the request never completed";
    EXPECT_EQ(overlapped.Internal, cancelled ? kStatusCancelled : 0u);
    EXPECT_FALSE(completed && cancelled) << "completed twice";
    EXPECT_EQ(ThreadCountSettled(threads), threads) << "the watcher runs on with nothing pending";
    ResetEvent(event);
    if (!refused) break;
  }
  CloseHandle(event);
}

}  // namespace

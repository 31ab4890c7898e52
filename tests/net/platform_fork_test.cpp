// The platform's kernel subscriptions across fork(): a child inherits its
// parent's sockets and state, but not its threads. What the child then does
// (ask the link table, ask for an address change notice) must neither take
// the parent's notifications nor wait for a thread that only the parent has,
// nor find a lock of the layer held by a thread that the child does not have.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/netns.h"
#include "support/winsock_started.h"
#include "win32/icmpapi.h"
#include "win32/iphlpapi.h"
#include "win32/kernel.h"
#include "win32/registry.h"
#include "win32/winsock_seams.h"
#include "win32/winsock_sockets.h"

namespace {

using namespace win32;

constexpr DWORD kSignalBoundMs = 5000;

// A thread started in the child of a threaded process: ThreadSanitizer
// refuses it, and under AddressSanitizer it can hang in the sanitizer's own
// allocator lock, which a parent thread may have held at the fork.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerAllowsThreadsInChild = false;
#else
constexpr bool kSanitizerAllowsThreadsInChild = true;
#endif

struct IpHlpApi {
  HMODULE library = LoadLibraryA("iphlpapi.dll");
  GetIpAddrTableFn get =
      reinterpret_cast<GetIpAddrTableFn>(GetProcAddress(library, "GetIpAddrTable"));
  NotifyAddrChangeFn notify =
      reinterpret_cast<NotifyAddrChangeFn>(GetProcAddress(library, "NotifyAddrChange"));
  CancelIPChangeNotifyFn cancel =
      reinterpret_cast<CancelIPChangeNotifyFn>(GetProcAddress(library, "CancelIPChangeNotify"));
  ~IpHlpApi() { FreeLibrary(library); }

  bool HasAddress(DWORD address) const {
    DWORD size = 0;
    if (get(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return false;
    std::vector<BYTE> buffer(size);
    auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
    if (get(table, &size, FALSE) != ERROR_SUCCESS) return false;
    return std::any_of(table->table, table->table + table->dwNumEntries,
                       [address](const MIB_IPADDRROW& row) { return row.dwAddr == address; });
  }
};

DWORD Ip(BYTE a, BYTE b, BYTE c, BYTE d) {
  const BYTE bytes[4] = {a, b, c, d};
  DWORD address;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

// Runs `child` in a forked child, which exits with its answer (0: true) by
// _exit: the test's own objects, half-way through, are not the child's to
// end or to report as leaked. The parent waits
// for it, ten seconds at most: a child that hangs is killed and fails.
bool InChild(const std::function<bool()>& child) {
  const pid_t pid = fork();
  if (pid == 0) _exit(child() ? 0 : 1);
  if (pid < 0) return false;
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 1000) {
      ADD_FAILURE() << "the child did not end";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    usleep(10000);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PlatformFork, AChildThatAsksLeavesItsParentsNotificationsAlone) {
  NDTEST_SKIP_UNLESS_ROOT();
  ndtest::NetNamespace ns;
  ns.RunInside([&] {
    const IpHlpApi api;
    EXPECT_FALSE(api.HasAddress(Ip(10, 85, 0, 1)));
    ASSERT_TRUE(ns.AddAddress("lo", "10.85.0.1/8"));
    EXPECT_TRUE(InChild([&] { return api.HasAddress(Ip(10, 85, 0, 1)); }))
        << "the child sees the change";
    EXPECT_TRUE(api.HasAddress(Ip(10, 85, 0, 1))) << "and so does the parent";
  });
}

// The child's watcher is its own: the parent's thread did not come with it.
TEST(PlatformFork, AChildHasAWatcherOfItsOwnAndItsParentKeepsTheirs) {
  NDTEST_SKIP_UNLESS_ROOT();
  if (!kSanitizerAllowsThreadsInChild) GTEST_SKIP() << "the sanitizer and a thread in a forked child";
  ndtest::NetNamespace ns;
  const IpHlpApi api;
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE handle = nullptr;
  ns.RunInside([&] {
    ASSERT_EQ(api.notify(&handle, &overlapped), ERROR_IO_PENDING);
    EXPECT_TRUE(InChild([&] {
      OVERLAPPED own{};
      own.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      HANDLE h = nullptr;
      return api.notify(&h, &own) == ERROR_IO_PENDING &&
             ns.AddAddress("lo", "10.86.0.1/8") &&
             WaitForSingleObject(own.hEvent, kSignalBoundMs) == WAIT_OBJECT_0;
    })) << "the child is told of its change";
  });
  EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, kSignalBoundMs), WAIT_OBJECT_0)
      << "the parent is told of the child's change as well";
  api.cancel(&overlapped);
  CloseHandle(overlapped.hEvent);
}

}  // namespace

namespace {

// Forks while another thread keeps the kernel objects' lock busy (events set,
// reset, waited for and closed without a pause): each child then makes,
// signals, waits for and closes an event of its own, and waits for a thread
// handle of its parent's, which it takes for ended.
TEST(PlatformFork, AChildForkedWhileTheKernelObjectsAreBusyUsesThem) {
  constexpr int kChildren = 40;
  std::atomic<bool> stop{false};
  HANDLE parked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(parked, nullptr);
  const auto parkedThread = reinterpret_cast<HANDLE>(_beginthreadex(
      nullptr, 0, [](void* event) -> unsigned {
        WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
        return 0;
      }, parked, 0, nullptr));
  ASSERT_NE(parkedThread, nullptr);
  std::thread busy([&] {
    while (!stop.load()) {
      HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      SetEvent(event);
      WaitForSingleObject(event, 0);
      ResetEvent(event);
      CloseHandle(event);
    }
  });
  for (int i = 0; i < kChildren; ++i) {
    const bool ended = InChild([parkedThread] {
      HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      const bool ok = event != nullptr && SetEvent(event) &&
                      WaitForSingleObject(event, 1000) == WAIT_OBJECT_0 && CloseHandle(event) &&
                      WaitForSingleObject(parkedThread, 1000) == WAIT_OBJECT_0;
      return ok;
    });
    if (!ended) {
      ADD_FAILURE() << "child " << i << " of " << kChildren << " hung or failed";
      break;
    }
  }
  stop = true;
  busy.join();
  SetEvent(parked);
  EXPECT_EQ(WaitForSingleObject(parkedThread, 5000), WAIT_OBJECT_0);
  CloseHandle(parkedThread);
  CloseHandle(parked);
}

}  // namespace

namespace {

// One lock of the platform layer and the calls behind it: `use` takes the
// lock, and answers true when the calls answered as they should.
struct LayerLock {
  const char* name;
  std::function<bool()> use;
};

// Every lock of the layer, each in turn kept busy by another thread that
// runs its calls without a pause while the test forks: a child forked while
// that thread held the lock, and given it taken for good, would hang in its
// first call behind it. Each child runs the same calls and must end in time.
// Covered: the kernel objects, the library registry, the registry tree, the
// sockets table, the Winsock start-up count, the ICMP handles, the version,
// the tick count seam, the memory of unanswered name servers (getaddrinfo),
// the link tables and the address-change watcher. A new lock of the layer
// joins this table. (The watcher's row cancels only: a NotifyAddrChange in
// the child would start a thread there, which the sanitizers refuse.)
TEST(PlatformFork, AChildForkedWhileAnyLockOfTheLayerIsBusyUsesItsCalls) {
  constexpr int kChildren = 30;
  ndtest::WinsockStarted winsock;
  const IpHlpApi api;
  const auto icmpCreate =
      reinterpret_cast<IcmpCreateFileFn>(GetProcAddress(api.library, "IcmpCreateFile"));
  const auto icmpClose =
      reinterpret_cast<IcmpCloseHandleFn>(GetProcAddress(api.library, "IcmpCloseHandle"));
  ASSERT_TRUE(icmpCreate != nullptr && icmpClose != nullptr);
  const std::vector<LayerLock> locks = {
      {"kernel objects",
       [] {
         HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
         return event != nullptr && SetEvent(event) &&
                WaitForSingleObject(event, 0) == WAIT_OBJECT_0 && CloseHandle(event);
       }},
      {"library registry",
       [] {
         HMODULE library = LoadLibraryA("iphlpapi.dll");
         return library != nullptr && GetProcAddress(library, "GetIpAddrTable") != nullptr &&
                FreeLibrary(library);
       }},
      {"registry tree",
       [] {
         HKEY key = nullptr;
         return RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &key) == ERROR_SUCCESS &&
                RegCloseKey(key) == ERROR_SUCCESS;
       }},
      {"sockets table",
       [] {
         const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
         return s != INVALID_SOCKET && closesocket(s) == 0 && closesocket(s) == SOCKET_ERROR &&
                WSAGetLastError() == WSAENOTSOCK;
       }},
      {"Winsock start-up",
       [] {
         WSADATA data;
         return WSAStartup(0x0202, &data) == 0 && WSACleanup() == 0;
       }},
      {"ICMP handles",
       [&] {
         // Without the right to an ICMP socket the handle count alone takes the lock.
         const HANDLE icmp = icmpCreate();
         return icmp == INVALID_HANDLE_VALUE ? test::OpenIcmpHandleCount() == 0 : icmpClose(icmp) != FALSE;
       }},
      {"version",
       [] {
         OSVERSIONINFOA info{};
         info.dwOSVersionInfoSize = sizeof info;
         return GetVersion() != 0 && GetVersionExA(&info) && info.dwMajorVersion != 0;
       }},
      {"tick count seam",
       [] {
         const DWORD first = GetTickCount();
         return GetTickCount() - first < 60000;
       }},
      {"name server memory",
       [] {
         addrinfo hints{};
         hints.ai_family = AF_INET;
         addrinfo* list = nullptr;
         if (getaddrinfo("127.0.0.1", "80", &hints, &list) != 0) return false;
         freeaddrinfo(list);
         return true;
       }},
      {"link tables", [&] { return api.HasAddress(Ip(127, 0, 0, 1)); }},
      {"address-change watcher",
       [&] {
         OVERLAPPED overlapped{};
         return !api.cancel(&overlapped);
       }},
  };
  for (const LayerLock& lock : locks) {
    SCOPED_TRACE(lock.name);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread busy([&] {
      while (!stop.load()) {
        lock.use();
        rounds.fetch_add(1);
      }
    });
    while (rounds.load() == 0) std::this_thread::yield();
    for (int i = 0; i < kChildren; ++i) {
      if (!InChild(lock.use)) {
        ADD_FAILURE() << "child " << i << " of " << kChildren << " hung or failed";
        break;
      }
    }
    stop = true;
    busy.join();
  }
}

}  // namespace

// Linux side of the platform layer.
// WSAStartup and WSACleanup: a reference count of start-ups. Sockets need no
// start-up on Linux; the count is kept so that the socket calls behave as on
// Windows: they fail until Winsock is started, and the last clean-up closes
// the sockets still open.
#include <atomic>
#include <cstring>
#include <mutex>

#include "process_lock.h"
#include "release_observer.h"
#include "win32/test_seams.h"
#include "win32/winsock.h"
#include "winsock_state.h"

namespace win32 {
namespace {

// Start-up and clean-up are serialised, as on Windows: the count changes
// only under `startupMutex`, and the last clean-up closes the sockets before
// it lets go of it, so a start-up on another thread, and a socket made after
// it, come wholly after that closing. The socket calls read the count
// without the lock.
detail::ProcessLock startupMutex;
std::atomic<int> startups{0};

constexpr WORD kHighestVersion = 0x0202;  // 2.2: major in the low byte

WORD Major(WORD version) { return version & 0xFF; }
WORD Minor(WORD version) { return version >> 8; }
bool Newer(WORD a, WORD b) { return Major(a) != Major(b) ? Major(a) > Major(b) : Minor(a) > Minor(b); }

}  // namespace

// Like Windows, a request above 2.2 is granted 2.2; only versions below 1.0
// are refused.
int WINAPI WSAStartup(WORD versionRequested, WSADATA* data) {
  if (data == nullptr) return WSAEFAULT;
  if (Major(versionRequested) < 1) return WSAVERNOTSUPPORTED;
  std::memset(data, 0, sizeof(*data));
  data->wVersion = Newer(versionRequested, kHighestVersion) ? kHighestVersion : versionRequested;
  data->wHighVersion = kHighestVersion;
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  std::lock_guard lock(startupMutex);
  startups.fetch_add(1);
  return 0;
}

int WINAPI WSACleanup() {
  {
    std::lock_guard lock(startupMutex);
    const int current = startups.load();
    if (current == 0) {
      WSASetLastError(WSANOTINITIALISED);
      return SOCKET_ERROR;
    }
    startups.store(current - 1);
    if (current == 1) detail::CloseEverySocket();
  }
  detail::ObserveRelease("WSACleanup", nullptr, nullptr);
  return 0;
}

// As on Windows, the socket error is the thread's last error.
int WINAPI WSAGetLastError() { return static_cast<int>(GetLastError()); }

void WINAPI WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

bool detail::WinsockStarted() { return startups.load() > 0; }

int test::WsaRefCount() { return startups.load(); }

}  // namespace win32

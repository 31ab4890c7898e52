// Windows side of the platform layer.
// WSAStartup and WSACleanup of Windows Sockets (ws2_32), the
// system's, with the count of start-ups that the seam reads, and the
// thread's socket error.
#include <atomic>

#include "release_observer.h"
#include "win32/test_seams.h"
#include "win32/winsock.h"
#include "win32/winsock_seams.h"
#include "winsock_state.h"

namespace win32 {
using LayerWsaData = WSADATA;
}  // namespace win32

#include "layout_check.h"
#include "system.h"

ND_SAME_SIZE(win32::LayerWsaData, ::WSADATA);
ND_SAME_FIELD(win32::LayerWsaData, ::WSADATA, wVersion);
ND_SAME_FIELD(win32::LayerWsaData, ::WSADATA, wHighVersion);
ND_SAME_FIELD(win32::LayerWsaData, ::WSADATA, szDescription);
ND_SAME_FIELD(win32::LayerWsaData, ::WSADATA, szSystemStatus);
ND_SAME_FIELD(win32::LayerWsaData, ::WSADATA, iMaxSockets);
ND_SAME_FIELD(win32::LayerWsaData, ::WSADATA, iMaxUdpDg);
ND_SAME_FIELD(win32::LayerWsaData, ::WSADATA, lpVendorInfo);

namespace win32 {
namespace {

std::atomic<int> startups{0};

}  // namespace

int WINAPI WSAStartup(WORD versionRequested, LayerWsaData* data) {
  const int result = ::WSAStartup(versionRequested, reinterpret_cast<::WSADATA*>(data));
  if (result == 0) ++startups;
  return result;
}

// The last clean-up closes every socket the process still has, so the
// layer forgets them too.
int WINAPI WSACleanup() {
  const int result = ::WSACleanup();
  if (result == 0) {
    if (--startups == 0) detail::ForgetEverySocket();
    detail::ObserveRelease("WSACleanup", nullptr, nullptr);
  }
  return result;
}

int WINAPI WSAGetLastError() { return ::WSAGetLastError(); }
void WINAPI WSASetLastError(int error) { ::WSASetLastError(error); }

int test::WsaRefCount() { return startups.load(); }

}  // namespace win32

// Windows Sockets (ws2_32): start-up, sockets, name resolution and errors,
// each call forwarded to the system. The layer counts only what the test
// seams read: start-up references and the sockets made here.
#include <atomic>
#include <optional>
#include <iterator>
#include <mutex>
#include <set>

#include "process_lock.h"
#include "release_observer.h"
#include "tick_seam.h"
#include "win32/test_seams.h"
#include "win32/winsock.h"
#include "win32/winsock_seams.h"
#include "win32/winsock_sockets.h"

namespace win32 {
using LayerWsaData = WSADATA;
using LayerInAddr = in_addr;
using LayerSockaddr = sockaddr;
using LayerSockaddrIn = sockaddr_in;
using LayerSockaddrIn6 = sockaddr_in6;
using LayerAddrinfo = addrinfo;
using LayerSocket = SOCKET;
using LayerFdSet = fd_set;
using LayerTimeval = timeval;
inline constexpr u_int kLayerFdSetSize = kFdSetSize;
inline constexpr LayerSocket kLayerInvalidSocket = INVALID_SOCKET;
// Constants the module passes through unchanged, taken before the Windows
// headers make their names macros.
inline constexpr long kLayerConstants[] = {SOL_SOCKET,   SO_RCVTIMEO,    SO_SNDTIMEO,
                                           FIONBIO,      FIONREAD,       AF_INET,
                                           SOCK_STREAM,  SOCK_RAW,       IPPROTO_ICMP,
                                           MSG_PEEK,     WSA_FLAG_OVERLAPPED,
                                           WSAETIMEDOUT, WSAEWOULDBLOCK, WSAECONNREFUSED,
                                           WSAHOST_NOT_FOUND};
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
ND_SAME_SIZE(win32::LayerInAddr, ::in_addr);
ND_SAME_SIZE(win32::LayerSockaddr, ::sockaddr);
ND_SAME_FIELD(win32::LayerSockaddr, ::sockaddr, sa_family);
ND_SAME_FIELD(win32::LayerSockaddr, ::sockaddr, sa_data);
ND_SAME_SIZE(win32::LayerSockaddrIn, ::sockaddr_in);
ND_SAME_FIELD(win32::LayerSockaddrIn, ::sockaddr_in, sin_family);
ND_SAME_FIELD(win32::LayerSockaddrIn, ::sockaddr_in, sin_port);
ND_SAME_FIELD(win32::LayerSockaddrIn, ::sockaddr_in, sin_addr);
ND_SAME_FIELD(win32::LayerSockaddrIn, ::sockaddr_in, sin_zero);
ND_SAME_SIZE(win32::LayerSockaddrIn6, ::sockaddr_in6);
ND_SAME_FIELD(win32::LayerSockaddrIn6, ::sockaddr_in6, sin6_family);
ND_SAME_FIELD(win32::LayerSockaddrIn6, ::sockaddr_in6, sin6_port);
ND_SAME_FIELD(win32::LayerSockaddrIn6, ::sockaddr_in6, sin6_flowinfo);
ND_SAME_FIELD(win32::LayerSockaddrIn6, ::sockaddr_in6, sin6_addr);
ND_SAME_FIELD(win32::LayerSockaddrIn6, ::sockaddr_in6, sin6_scope_id);
ND_SAME_SIZE(win32::LayerAddrinfo, ::addrinfo);
ND_SAME_FIELD(win32::LayerAddrinfo, ::addrinfo, ai_flags);
ND_SAME_FIELD(win32::LayerAddrinfo, ::addrinfo, ai_family);
ND_SAME_FIELD(win32::LayerAddrinfo, ::addrinfo, ai_socktype);
ND_SAME_FIELD(win32::LayerAddrinfo, ::addrinfo, ai_protocol);
ND_SAME_FIELD(win32::LayerAddrinfo, ::addrinfo, ai_addrlen);
ND_SAME_FIELD(win32::LayerAddrinfo, ::addrinfo, ai_canonname);
ND_SAME_FIELD(win32::LayerAddrinfo, ::addrinfo, ai_addr);
ND_SAME_FIELD(win32::LayerAddrinfo, ::addrinfo, ai_next);
ND_SAME_SIZE(win32::LayerFdSet, ::fd_set);
ND_SAME_FIELD(win32::LayerFdSet, ::fd_set, fd_count);
ND_SAME_FIELD(win32::LayerFdSet, ::fd_set, fd_array);
ND_SAME_SIZE(win32::LayerTimeval, ::timeval);
ND_SAME_FIELD(win32::LayerTimeval, ::timeval, tv_sec);
ND_SAME_FIELD(win32::LayerTimeval, ::timeval, tv_usec);
static_assert(win32::kLayerFdSetSize == FD_SETSIZE, "the layer's set size is not the system's");
static_assert(sizeof(win32::LayerSocket) == sizeof(::SOCKET) &&
              win32::kLayerInvalidSocket == INVALID_SOCKET);
namespace {
constexpr long kSystemConstants[] = {SOL_SOCKET,   SO_RCVTIMEO,    SO_SNDTIMEO,
                                     static_cast<LONG>(FIONBIO), static_cast<LONG>(FIONREAD),
                                     AF_INET,      SOCK_STREAM,    SOCK_RAW,
                                     IPPROTO_ICMP, MSG_PEEK,       WSA_FLAG_OVERLAPPED,
                                     WSAETIMEDOUT, WSAEWOULDBLOCK, WSAECONNREFUSED,
                                     WSAHOST_NOT_FOUND};
constexpr bool SameConstants() {
  for (size_t i = 0; i < std::size(kSystemConstants); ++i)
    if (win32::kLayerConstants[i] != kSystemConstants[i]) return false;
  return std::size(win32::kLayerConstants) == std::size(kSystemConstants);
}
static_assert(SameConstants(), "a Winsock constant differs from the system's");
}  // namespace

namespace win32 {
namespace {

std::atomic<int> startups{0};
std::atomic<bool> nonBlockingFails{false};

// Sockets made here and not yet closed. Destroyed at process detach, as
// every table of the layer (libraries.cpp).
struct OpenSockets {
  detail::ProcessLock mutex;
  std::set<SOCKET> sockets;  // guarded by mutex
};
OpenSockets& TheOpenSockets() {
  static OpenSockets open;
  return open;
}

SOCKET Remember(::SOCKET s) {
  if (s != INVALID_SOCKET) {
    OpenSockets& open = TheOpenSockets();
    std::lock_guard lock(open.mutex);
    open.sockets.insert(s);
  }
  return s;
}

const ::sockaddr* System(const LayerSockaddr* address) {
  return reinterpret_cast<const ::sockaddr*>(address);
}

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
    if (--startups == 0) {
      OpenSockets& open = TheOpenSockets();
      std::lock_guard lock(open.mutex);
      open.sockets.clear();
    }
    detail::ObserveRelease("WSACleanup", nullptr, nullptr);
  }
  return result;
}

int WINAPI WSAGetLastError() { return ::WSAGetLastError(); }
void WINAPI WSASetLastError(int error) { ::WSASetLastError(error); }

SOCKET WINAPI socket(int af, int type, int protocol) {
  return Remember(::socket(af, type, protocol));
}

SOCKET WINAPI WSASocketA(int af, int type, int protocol, WSAPROTOCOL_INFOA* protocolInfo,
                         GROUP group, DWORD flags) {
  return Remember(::WSASocketA(af, type, protocol,
                               reinterpret_cast<::LPWSAPROTOCOL_INFOA>(protocolInfo), group,
                               flags));
}

int WINAPI closesocket(SOCKET s) {
  const int result = ::closesocket(s);
  if (result == 0) {
    OpenSockets& open = TheOpenSockets();
    std::lock_guard lock(open.mutex);
    open.sockets.erase(s);
  }
  return result;
}

int WINAPI connect(SOCKET s, const LayerSockaddr* name, int nameLength) {
  return ::connect(s, System(name), nameLength);
}

int WINAPI send(SOCKET s, const char* buffer, int length, int flags) {
  return ::send(s, buffer, length, flags);
}

int WINAPI recv(SOCKET s, char* buffer, int length, int flags) {
  return ::recv(s, buffer, length, flags);
}

int WINAPI sendto(SOCKET s, const char* buffer, int length, int flags, const LayerSockaddr* to,
                  int toLength) {
  return ::sendto(s, buffer, length, flags, System(to), toLength);
}

int WINAPI recvfrom(SOCKET s, char* buffer, int length, int flags, LayerSockaddr* from,
                    int* fromLength) {
  return ::recvfrom(s, buffer, length, flags, reinterpret_cast<::sockaddr*>(from), fromLength);
}

int WINAPI setsockopt(SOCKET s, int level, int option, const char* value, int optionLength) {
  return ::setsockopt(s, level, option, value, optionLength);
}

int WINAPI ioctlsocket(SOCKET s, LONG command, u_long* argument) {
  if (command == static_cast<LONG>(FIONBIO) && nonBlockingFails.load()) {
    ::WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  return ::ioctlsocket(s, command, reinterpret_cast<::u_long*>(argument));
}

// On a virtual clock a wait with a time-out is a series of looks of a
// millisecond each at copies of the sets, until one finds a socket ready or
// fails, or the clock has moved the time-out on (the sets are then emptied).
int WINAPI select(int nfds, LayerFdSet* readfds, LayerFdSet* writefds, LayerFdSet* exceptfds,
                  const LayerTimeval* timeout) {
  ::fd_set* const sets[] = {reinterpret_cast<::fd_set*>(readfds),
                            reinterpret_cast<::fd_set*>(writefds),
                            reinterpret_cast<::fd_set*>(exceptfds)};
  const long long ms =
      timeout == nullptr ? 0
                         : static_cast<long long>(timeout->tv_sec) * 1000 +
                               (static_cast<long long>(timeout->tv_usec) + 999) / 1000;
  if (ms > 0) {
    int result = 0;
    ::fd_set looked[3];
    const std::optional<bool> ended = detail::OnVirtualClock(
        static_cast<DWORD>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms), [&] {
          ::fd_set* look[3];
          for (int i = 0; i < 3; ++i) {
            look[i] = sets[i] == nullptr ? nullptr : &(looked[i] = *sets[i]);
          }
          ::timeval aMillisecond{0, 1000};
          result = ::select(nfds, look[0], look[1], look[2], &aMillisecond);
          return result != 0;
        });
    if (ended) {
      for (int i = 0; i < 3; ++i) {
        if (sets[i] == nullptr) continue;
        if (*ended && result != SOCKET_ERROR) {
          *sets[i] = looked[i];
        } else if (!*ended) {
          sets[i]->fd_count = 0;
        }
      }
      return result;
    }
  }
  // The system's declaration takes the time-out as a non-const pointer; it
  // does not write to it.
  return ::select(nfds, sets[0], sets[1], sets[2],
                  const_cast<::timeval*>(reinterpret_cast<const ::timeval*>(timeout)));
}

int WINAPI getaddrinfo(const char* nodeName, const char* serviceName, const LayerAddrinfo* hints,
                       LayerAddrinfo** result) {
  return ::getaddrinfo(nodeName, serviceName, reinterpret_cast<const ::addrinfo*>(hints),
                       reinterpret_cast<::addrinfo**>(result));
}

void WINAPI freeaddrinfo(LayerAddrinfo* list) {
  ::freeaddrinfo(reinterpret_cast<::addrinfo*>(list));
}

int test::WsaRefCount() { return startups.load(); }
void test::raw::SetNonBlockingFails(bool fails) { nonBlockingFails.store(fails); }

int test::OpenSocketCount() {
  OpenSockets& open = TheOpenSockets();
  std::lock_guard lock(open.mutex);
  return static_cast<int>(open.sockets.size());
}

}  // namespace win32

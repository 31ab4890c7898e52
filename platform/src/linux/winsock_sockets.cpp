// Linux side of the platform layer.
// The Windows Sockets calls on Linux sockets: socket and WSASocketA,
// closesocket, connect (with its 21-second bound), send and recv, sendto and
// recvfrom, setsockopt, ioctlsocket.
#include "win32/winsock_sockets.h"

#include "layer_table.h"
#include "process_lock.h"
#include "win32/winsock_seams.h"
#include "winsock_errors.h"
#include "winsock_state.h"

namespace {
// Windows values whose names Linux's headers below take over as macros.
constexpr int kWinAfInet = win32::AF_INET;
constexpr int kWinSolSocket = win32::SOL_SOCKET;
constexpr int kWinIpprotoIp = win32::IPPROTO_IP;
constexpr int kWinIpprotoTcp = win32::IPPROTO_TCP;
constexpr int kWinSoRcvTimeo = win32::SO_RCVTIMEO;
constexpr int kWinSoSndTimeo = win32::SO_SNDTIMEO;
constexpr long kWinFionbio = win32::FIONBIO;
constexpr long kWinFionread = win32::FIONREAD;
}  // namespace

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>

namespace win32 {
namespace {

// Socket types, protocols and message flags have the same numbers on both
// systems; they pass through unchanged.
static_assert(::SOCK_STREAM == SOCK_STREAM && ::SOCK_DGRAM == SOCK_DGRAM && ::SOCK_RAW == SOCK_RAW);
static_assert(::IPPROTO_ICMP == IPPROTO_ICMP && ::IPPROTO_TCP == IPPROTO_TCP &&
              ::IPPROTO_UDP == IPPROTO_UDP);
static_assert(::MSG_OOB == MSG_OOB && ::MSG_PEEK == MSG_PEEK);

// The descriptors that socket/WSASocketA made, and those of them whose
// non-blocking connection attempt has not been seen to succeed (select
// tells such a failure apart from the end of a made connection).
// Threading: guarded by mutex.
struct OpenSockets {
  bool Idle() {
    std::lock_guard lock(mutex);
    return descriptors.empty();
  }

  detail::ProcessLock mutex;
  std::set<int> descriptors;
  std::set<int> connecting;
};
// Given back at the unload unless a socket is open (layer_table.h).
detail::LayerTable<OpenSockets> g_Sockets;
OpenSockets& Sockets() { return g_Sockets.Get(); }

// A SOCKET value that cannot be a descriptor becomes -1, which the kernel
// refuses with EBADF, and so with WSAENOTSOCK.
int Fd(SOCKET s) { return s <= static_cast<SOCKET>(INT_MAX) ? static_cast<int>(s) : -1; }

// The result of a send or receive call: its count, or its failure. EAGAIN on
// a blocking socket can only be its SO_RCVTIMEO/SO_SNDTIMEO time-out.
int TransferResult(int fd, ssize_t result) {
  if (result >= 0) return static_cast<int>(result);
  const int error = errno;
  if (error == EAGAIN && (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0) return detail::FailWithErrno(ETIMEDOUT);
  return detail::FailWithErrno(error);
}

bool ValidFlags(int flags) { return (flags & ~(MSG_OOB | MSG_PEEK)) == 0; }

// A Windows IPv4 socket address as Linux's; false (with the socket error set)
// for a short or foreign one.
bool ToLinuxAddress(const sockaddr* address, int length, ::sockaddr_in* out) {
  if (address == nullptr || length < static_cast<int>(sizeof(sockaddr_in))) {
    WSASetLastError(WSAEFAULT);
    return false;
  }
  sockaddr_in windows;
  std::memcpy(&windows, address, sizeof windows);
  if (windows.sin_family != kWinAfInet) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return false;
  }
  *out = {};
  out->sin_family = AF_INET;
  out->sin_port = windows.sin_port;
  out->sin_addr.s_addr = windows.sin_addr.S_un.S_addr;
  return true;
}

void FromLinuxAddress(const ::sockaddr_in& in, sockaddr_in* windows) {
  *windows = {};
  windows->sin_family = kWinAfInet;
  windows->sin_port = in.sin_port;
  windows->sin_addr.S_un.S_addr = in.sin_addr.s_addr;
}

SOCKET OpenSocket(int af, int type, int protocol) {
  if (!detail::WinsockStarted()) {
    WSASetLastError(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  if (af != kWinAfInet) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    detail::FailWithErrno(errno);
    return INVALID_SOCKET;
  }
  auto& sockets = Sockets();
  std::lock_guard lock(sockets.mutex);
  sockets.descriptors.insert(fd);
  return static_cast<SOCKET>(fd);
}

// Connects a blocking socket (file status `flags`) within `limitMs`: the
// attempt runs non-blocking and is waited for with poll. Answers 0 or an
// errno value; after the limit the attempt is dissolved (a connect to
// AF_UNSPEC), so no SYN goes out later.
int ConnectWithin(int fd, int flags, const ::sockaddr_in& address, DWORD limitMs) {
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  int error = 0;
  if (::connect(fd, reinterpret_cast<const ::sockaddr*>(&address), sizeof address) < 0) {
    error = errno;
  }
  if (error == EINPROGRESS) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd wait{fd, POLLOUT, 0};
      const int ready = left.count() > 0 ? poll(&wait, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        error = errno;
      } else if (ready == 0) {
        ::sockaddr dissolve{};
        dissolve.sa_family = AF_UNSPEC;
        ::connect(fd, &dissolve, sizeof dissolve);
        error = ETIMEDOUT;
      } else if (wait.revents & (POLLERR | POLLHUP)) {
        // Only a failed attempt has an error to read: a made one is writable alone.
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) error = errno;
      } else {
        error = 0;
      }
      break;
    }
  }
  fcntl(fd, F_SETFL, flags);
  return error;
}

}  // namespace

SOCKET WINAPI socket(int af, int type, int protocol) { return OpenSocket(af, type, protocol); }

// The socket group and the flags are ignored, as Windows ignores a group
// (groups were never implemented there) and flags it does not know.
SOCKET WINAPI WSASocketA(int af, int type, int protocol, WSAPROTOCOL_INFOA* protocolInfo, GROUP,
                         DWORD) {
  if (protocolInfo != nullptr) {
    WSASetLastError(WSAEINVAL);
    return INVALID_SOCKET;
  }
  return OpenSocket(af, type, protocol);
}

int WINAPI closesocket(SOCKET s) {
  if (!detail::WinsockStarted()) return detail::FailWithWsaError(WSANOTINITIALISED);
  const int fd = Fd(s);
  {
    auto& sockets = Sockets();
    std::lock_guard lock(sockets.mutex);
    if (sockets.descriptors.erase(fd) == 0) return detail::FailWithWsaError(WSAENOTSOCK);
    sockets.connecting.erase(fd);
  }
  // Linux releases the descriptor even when close reports an error.
  return ::close(fd) == 0 ? 0 : detail::FailWithErrno(errno);
}

int WINAPI connect(SOCKET s, const sockaddr* name, int nameLength) {
  ::sockaddr_in address;
  if (!ToLinuxAddress(name, nameLength, &address)) return SOCKET_ERROR;
  const int fd = Fd(s);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return detail::FailWithErrno(errno);
  if (flags & O_NONBLOCK) {
    if (::connect(fd, reinterpret_cast<const ::sockaddr*>(&address), sizeof address) == 0) return 0;
    const int error = errno;
    if (error == EINPROGRESS) {
      auto& sockets = Sockets();
      std::lock_guard lock(sockets.mutex);
      sockets.connecting.insert(fd);
    }
    return detail::FailWithErrno(error);
  }
  const int error = ConnectWithin(fd, flags, address, test::kConnectTimeLimitMs);
  return error == 0 ? 0 : detail::FailWithErrno(error);
}

int WINAPI send(SOCKET s, const char* buffer, int length, int flags) {
  if (length < 0) return detail::FailWithWsaError(WSAEINVAL);
  if (!ValidFlags(flags)) return detail::FailWithWsaError(WSAEOPNOTSUPP);
  const int fd = Fd(s);
  return TransferResult(fd, ::send(fd, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL));
}

int WINAPI recv(SOCKET s, char* buffer, int length, int flags) {
  if (length < 0) return detail::FailWithWsaError(WSAEINVAL);
  if (!ValidFlags(flags)) return detail::FailWithWsaError(WSAEOPNOTSUPP);
  const int fd = Fd(s);
  return TransferResult(fd, ::recv(fd, buffer, static_cast<size_t>(length), flags));
}

int WINAPI sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to,
                  int toLength) {
  if (length < 0) return detail::FailWithWsaError(WSAEINVAL);
  if (!ValidFlags(flags)) return detail::FailWithWsaError(WSAEOPNOTSUPP);
  ::sockaddr_in address;
  if (!ToLinuxAddress(to, toLength, &address)) return SOCKET_ERROR;
  const int fd = Fd(s);
  return TransferResult(fd, ::sendto(fd, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL,
                                     reinterpret_cast<const ::sockaddr*>(&address), sizeof address));
}

int WINAPI recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from,
                    int* fromLength) {
  if (length < 0) return detail::FailWithWsaError(WSAEINVAL);
  if (!ValidFlags(flags)) return detail::FailWithWsaError(WSAEOPNOTSUPP);
  if (from != nullptr && (fromLength == nullptr || *fromLength < static_cast<int>(sizeof(sockaddr_in)))) {
    return detail::FailWithWsaError(WSAEFAULT);
  }
  const int fd = Fd(s);
  ::sockaddr_in sender{};
  socklen_t senderLength = sizeof sender;
  const int result = TransferResult(
      fd, ::recvfrom(fd, buffer, static_cast<size_t>(length), flags,
                     reinterpret_cast<::sockaddr*>(&sender), &senderLength));
  if (result != SOCKET_ERROR && from != nullptr) {
    sockaddr_in windows;
    FromLinuxAddress(sender, &windows);
    std::memcpy(from, &windows, sizeof windows);
    *fromLength = sizeof windows;
  }
  return result;
}

int WINAPI setsockopt(SOCKET s, int level, int option, const char* value, int optionLength) {
  if (level != kWinSolSocket && level != kWinIpprotoIp && level != kWinIpprotoTcp) {
    return detail::FailWithWsaError(WSAEINVAL);
  }
  if (level != kWinSolSocket || (option != kWinSoRcvTimeo && option != kWinSoSndTimeo)) {
    return detail::FailWithWsaError(WSAENOPROTOOPT);
  }
  if (value == nullptr || optionLength < static_cast<int>(sizeof(DWORD))) return detail::FailWithWsaError(WSAEFAULT);
  DWORD milliseconds;
  std::memcpy(&milliseconds, value, sizeof milliseconds);
  ::timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
  timeout.tv_usec = static_cast<suseconds_t>(milliseconds % 1000 * 1000);
  const int linuxOption = option == kWinSoRcvTimeo ? SO_RCVTIMEO : SO_SNDTIMEO;
  const int result = ::setsockopt(Fd(s), SOL_SOCKET, linuxOption, &timeout, sizeof timeout);
  return result == 0 ? 0 : detail::FailWithErrno(errno);
}

namespace {
std::atomic<bool> g_NonBlockingFails{false};
}  // namespace

void test::raw::SetNonBlockingFails(bool fails) { g_NonBlockingFails.store(fails); }

int WINAPI ioctlsocket(SOCKET s, LONG command, u_long* argument) {
  if (argument == nullptr) return detail::FailWithWsaError(WSAEFAULT);
  const int fd = Fd(s);
  if (command == kWinFionbio) {
    if (g_NonBlockingFails.load()) return detail::FailWithWsaError(WSAEINVAL);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return detail::FailWithErrno(errno);
    const int wanted = *argument != 0 ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    return fcntl(fd, F_SETFL, wanted) == 0 ? 0 : detail::FailWithErrno(errno);
  }
  if (command == kWinFionread) {
    int readable = 0;
    if (ioctl(fd, FIONREAD, &readable) < 0) return detail::FailWithErrno(errno);
    *argument = static_cast<u_long>(readable);
    return 0;
  }
  return detail::FailWithWsaError(WSAEOPNOTSUPP);
}

// Without a table no socket was made: nothing to close, and nothing
// allocated by WSACleanup, which cannot fail for want of memory.
void detail::CloseEverySocket() {
  OpenSockets* sockets = g_Sockets.Find();
  if (sockets == nullptr) return;
  std::lock_guard lock(sockets->mutex);
  for (int fd : sockets->descriptors) ::close(fd);
  sockets->descriptors.clear();
  sockets->connecting.clear();
}

bool detail::IsOpenSocket(SOCKET s) {
  auto& sockets = Sockets();
  std::lock_guard lock(sockets.mutex);
  return sockets.descriptors.count(Fd(s)) != 0;
}

bool detail::Connecting(SOCKET s) {
  auto& sockets = Sockets();
  std::lock_guard lock(sockets.mutex);
  return sockets.connecting.count(Fd(s)) != 0;
}

void detail::Connected(SOCKET s) {
  auto& sockets = Sockets();
  std::lock_guard lock(sockets.mutex);
  sockets.connecting.erase(Fd(s));
}

int test::OpenSocketCount() {
  auto& sockets = Sockets();
  std::lock_guard lock(sockets.mutex);
  return static_cast<int>(sockets.descriptors.size());
}

}  // namespace win32

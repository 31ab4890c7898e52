// Windows side of the platform layer.
// The socket calls of Windows Sockets (ws2_32), each forwarded to
// the system. The layer lists the sockets made here for the socket seam, and
// its structures and constants are proven to be the system's.
#include <atomic>
#include <iterator>
#include <mutex>
#include <set>

#include "process_lock.h"
#include "win32/test_seams.h"
#include "win32/winsock_seams.h"
#include "win32/winsock_sockets.h"
#include "winsock_state.h"

namespace win32 {
using LayerInAddr = in_addr;
using LayerSockaddr = sockaddr;
using LayerSockaddrIn = sockaddr_in;
using LayerSocket = SOCKET;
// Saved under another name because INVALID_SOCKET is the system's macro once system.h is in; the
// assertion below compares the two.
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

ND_SAME_SIZE(win32::LayerInAddr, ::in_addr);
ND_SAME_SIZE(win32::LayerSockaddr, ::sockaddr);
ND_SAME_FIELD(win32::LayerSockaddr, ::sockaddr, sa_family);
ND_SAME_FIELD(win32::LayerSockaddr, ::sockaddr, sa_data);
ND_SAME_SIZE(win32::LayerSockaddrIn, ::sockaddr_in);
ND_SAME_FIELD(win32::LayerSockaddrIn, ::sockaddr_in, sin_family);
ND_SAME_FIELD(win32::LayerSockaddrIn, ::sockaddr_in, sin_port);
ND_SAME_FIELD(win32::LayerSockaddrIn, ::sockaddr_in, sin_addr);
ND_SAME_FIELD(win32::LayerSockaddrIn, ::sockaddr_in, sin_zero);
// Socket values pass between the layer and the system without a cast, so the width must agree, and
// so must the failure value, which Remember tests in its system spelling.
static_assert(sizeof(win32::LayerSocket) == sizeof(::SOCKET) &&
              win32::kLayerInvalidSocket == INVALID_SOCKET);
namespace {
// Must keep the order of kLayerConstants, since the two are compared index by index: a constant
// added to one list needs its partner at the same place in the other. FIONBIO has its top bit set,
// which as an unsigned value does not fit a LONG, hence the casts.
constexpr long kSystemConstants[] = {SOL_SOCKET,   SO_RCVTIMEO,    SO_SNDTIMEO,
                                     static_cast<LONG>(FIONBIO), static_cast<LONG>(FIONREAD),
                                     AF_INET,      SOCK_STREAM,    SOCK_RAW,
                                     IPPROTO_ICMP, MSG_PEEK,       WSA_FLAG_OVERLAPPED,
                                     WSAETIMEDOUT, WSAEWOULDBLOCK, WSAECONNREFUSED,
                                     WSAHOST_NOT_FOUND};
// Evaluated by the compiler only. If the layer's list were the shorter one, the loop would read
// past its end, which a constant expression may not do, so the build stops there; a longer one is
// caught by the size comparison at the end.
constexpr bool SameConstants() {
  for (size_t i = 0; i < std::size(kSystemConstants); ++i)
    if (win32::kLayerConstants[i] != kSystemConstants[i]) return false;
  return std::size(win32::kLayerConstants) == std::size(kSystemConstants);
}
static_assert(SameConstants(), "a Winsock constant differs from the system's");
}  // namespace

namespace win32 {
namespace {

// Read by ioctlsocket, for the FIONBIO command alone.
std::atomic<bool> nonBlockingFails{false};

// Sockets made here and not yet closed. Destroyed at process detach, as
// every table of the layer (libraries.cpp).
struct OpenSockets {
  detail::ProcessLock mutex;
  std::set<SOCKET> sockets;  // guarded by mutex
};
// Built on first use, which the language makes safe when several threads arrive together. The lock
// is left to the callers, who take it before touching the set.
OpenSockets& TheOpenSockets() {
  static OpenSockets open;
  return open;
}

// Lists a newly made socket and returns it unchanged. A failed creation passes through unlisted,
// so it never adds to OpenSocketCount.
SOCKET Remember(::SOCKET s) {
  if (s != INVALID_SOCKET) {
    OpenSockets& open = TheOpenSockets();
    std::lock_guard lock(open.mutex);
    open.sockets.insert(s);
  }
  return s;
}

// Changes the pointer's type only, so null stays null and the system reads the caller's own
// memory; the layout checks above are what allow it.
const ::sockaddr* System(const LayerSockaddr* address) {
  return reinterpret_cast<const ::sockaddr*>(address);
}

}  // namespace

// Empties the list without closing anything: the sockets stay usable, and a later closesocket on
// one of them finds nothing to erase.
void detail::ForgetEverySocket() {
  OpenSockets& open = TheOpenSockets();
  std::lock_guard lock(open.mutex);
  open.sockets.clear();
}

SOCKET WINAPI socket(int af, int type, int protocol) {
  return Remember(::socket(af, type, protocol));
}

// Feeds the same list as socket, so closesocket and the count treat sockets from either call
// alike.
SOCKET WINAPI WSASocketA(int af, int type, int protocol, WSAPROTOCOL_INFOA* protocolInfo,
                         GROUP group, DWORD flags) {
  return Remember(::WSASocketA(af, type, protocol,
                               reinterpret_cast<::LPWSAPROTOCOL_INFOA>(protocolInfo), group,
                               flags));
}

int WINAPI closesocket(SOCKET s) {
  const int result = ::closesocket(s);
  // A failed close leaves the socket listed, so it still shows in OpenSocketCount. Erasing a
  // socket that was not made through this layer does nothing.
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

// The system writes the sender's address into from, so the cast is written out here: System gives
// a const pointer.
int WINAPI recvfrom(SOCKET s, char* buffer, int length, int flags, LayerSockaddr* from,
                    int* fromLength) {
  return ::recvfrom(s, buffer, length, flags, reinterpret_cast<::sockaddr*>(from), fromLength);
}

int WINAPI setsockopt(SOCKET s, int level, int option, const char* value, int optionLength) {
  return ::setsockopt(s, level, option, value, optionLength);
}

int WINAPI ioctlsocket(SOCKET s, LONG command, u_long* argument) {
  // The seam answers before the system is asked, so the socket keeps its present mode; other
  // commands, FIONREAD among them, still go through.
  if (command == static_cast<LONG>(FIONBIO) && nonBlockingFails.load()) {
    ::WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  return ::ioctlsocket(s, command, reinterpret_cast<::u_long*>(argument));
}

void test::raw::SetNonBlockingFails(bool fails) { nonBlockingFails.store(fails); }

// Counts what socket and WSASocketA made, less what closesocket closed: two made and one closed
// gives 1. Sockets that other libraries in the process open directly are not seen.
int test::OpenSocketCount() {
  OpenSockets& open = TheOpenSockets();
  std::lock_guard lock(open.mutex);
  return static_cast<int>(open.sockets.size());
}

}  // namespace win32

// Windows Sockets: the socket calls, with Windows types, constants and error
// codes, on Linux sockets. Sockets are IPv4 only: the module speaks nothing
// else. Name resolution answers IPv6 addresses too, as Windows does.
//
// Handles: a SOCKET is the Linux file descriptor itself, so a call goes
// straight to the kernel with no table in between. Only the sockets that
// socket/WSASocketA made are known to closesocket, which refuses any other
// value with WSAENOTSOCK: a stray value never closes a descriptor that some
// other part of the process owns.
//
// Errors: a failed call answers SOCKET_ERROR (INVALID_SOCKET for the calls
// that make sockets) and sets the thread's socket error, WSAGetLastError, to
// the Windows code of what Linux reported. A blocking call that ends by its
// SO_RCVTIMEO or SO_SNDTIMEO time-out fails with WSAETIMEDOUT, as on Windows
// (Linux says EAGAIN); a non-blocking one that would wait, with WSAEWOULDBLOCK.
//
// Sending never raises SIGPIPE: a write to a connection the peer has reset
// fails with WSAECONNRESET, as on Windows.
//
// Threading: every call may be made from any thread; the thread's socket
// error is its own.
//
// Linux's <sys/socket.h>, <netinet/in.h>, <netdb.h> and <sys/ioctl.h> define
// several of these names (AF_INET, SOL_SOCKET, SO_RCVTIMEO, AI_PASSIVE,
// FIONBIO, ...) as macros: a file that needs both includes this header first
// and takes the Windows values it needs before including those.
#pragma once

#include <cstddef>

#include "winsock.h"

namespace win32 {

using SOCKET = uintptr_t;
inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};

using u_short = uint16_t;
using u_long = uint32_t;  // 32 bits, as on Windows
using GROUP = unsigned int;

inline constexpr int AF_UNSPEC = 0;
inline constexpr int AF_INET = 2;
inline constexpr int AF_INET6 = 23;

inline constexpr int SOCK_STREAM = 1;
inline constexpr int SOCK_DGRAM = 2;
inline constexpr int SOCK_RAW = 3;

inline constexpr int IPPROTO_IP = 0;
inline constexpr int IPPROTO_ICMP = 1;
inline constexpr int IPPROTO_TCP = 6;
inline constexpr int IPPROTO_UDP = 17;

inline constexpr int MSG_OOB = 1;
inline constexpr int MSG_PEEK = 2;

inline constexpr int SOL_SOCKET = 0xFFFF;
inline constexpr int SO_SNDTIMEO = 0x1005;  // DWORD, milliseconds; 0 waits for ever
inline constexpr int SO_RCVTIMEO = 0x1006;  // DWORD, milliseconds; 0 waits for ever

inline constexpr DWORD WSA_FLAG_OVERLAPPED = 0x01;
inline constexpr DWORD WSA_FLAG_NO_HANDLE_INHERIT = 0x80;

inline constexpr LONG FIONBIO = static_cast<LONG>(0x8004667Eu);   // u_long: non-zero = non-blocking
inline constexpr LONG FIONREAD = static_cast<LONG>(0x4004667Fu);  // u_long: bytes readable

// ---- Addresses ---------------------------------------------------------------
struct in_addr {
  union {
    struct {
      BYTE s_b1, s_b2, s_b3, s_b4;
    } S_un_b;
    struct {
      WORD s_w1, s_w2;
    } S_un_w;
    DWORD S_addr;  // network byte order
  } S_un;
};
using IN_ADDR = in_addr;

struct sockaddr {
  u_short sa_family;
  char sa_data[14];
};
using SOCKADDR = sockaddr;

struct sockaddr_in {
  u_short sin_family;  // AF_INET
  u_short sin_port;    // network byte order
  in_addr sin_addr;
  char sin_zero[8];
};
using SOCKADDR_IN = sockaddr_in;
static_assert(sizeof(sockaddr) == 16 && sizeof(sockaddr_in) == 16);

struct in6_addr {
  BYTE s6_addr[16];
};

// The Windows layout, 28 bytes (Linux's has the same fields; the family
// number differs).
struct sockaddr_in6 {
  u_short sin6_family;  // AF_INET6 (23)
  u_short sin6_port;    // network byte order
  u_long sin6_flowinfo;
  in6_addr sin6_addr;
  u_long sin6_scope_id;
};
static_assert(sizeof(sockaddr_in6) == 28 && offsetof(sockaddr_in6, sin6_addr) == 8);

// ---- Sockets -----------------------------------------------------------------
struct WSAPROTOCOL_INFOA;  // never filled here: WSASocketA takes only null

// Every socket call fails with WSANOTINITIALISED unless a WSAStartup is in
// effect, and the last WSACleanup closes the sockets still open.
SOCKET WINAPI socket(int af, int type, int protocol);
// protocolInfo must be null (WSAEINVAL otherwise); the group is ignored, as on
// Windows, and so are flags unknown here. Of the flags,
// WSA_FLAG_OVERLAPPED is accepted and changes nothing (this layer has no
// overlapped I/O: the socket is an ordinary blocking one, as the module uses
// it); WSA_FLAG_NO_HANDLE_INHERIT is what every socket here is anyway.
SOCKET WINAPI WSASocketA(int af, int type, int protocol, WSAPROTOCOL_INFOA* protocolInfo,
                         GROUP group, DWORD flags);
int WINAPI closesocket(SOCKET s);

// A connection attempt on a blocking socket gives up with WSAETIMEDOUT after
// test::kConnectTimeLimitMs (21 s, the bound of the system these calls come
// from) instead of Linux's two minutes of SYN retries; the attempt is then
// abandoned. On a non-blocking socket the call answers WSAEWOULDBLOCK while
// the connection is under way.
int WINAPI connect(SOCKET s, const sockaddr* name, int nameLength);
int WINAPI send(SOCKET s, const char* buffer, int length, int flags);
// MSG_PEEK leaves the data queued. 0 means the peer closed the connection.
int WINAPI recv(SOCKET s, char* buffer, int length, int flags);
int WINAPI sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to,
                  int toLength);
// `from` and `fromLength` may both be null. A raw ICMP socket receives whole
// IPv4 datagrams, IP header first.
int WINAPI recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from,
                    int* fromLength);
// Levels and options: SOL_SOCKET with SO_RCVTIMEO and SO_SNDTIMEO (a DWORD of
// milliseconds, optionLength at least 4). Any other option of the levels
// SOL_SOCKET, IPPROTO_IP and IPPROTO_TCP: WSAENOPROTOOPT (Windows knows more of
// them; the module sets none). Any other level: WSAEINVAL.
int WINAPI setsockopt(SOCKET s, int level, int option, const char* value, int optionLength);
// FIONBIO and FIONREAD; anything else: WSAEOPNOTSUPP. A null argument: WSAEFAULT.
int WINAPI ioctlsocket(SOCKET s, LONG command, u_long* argument);

// ---- Readiness ---------------------------------------------------------------
// The Windows layout: a count and an array of sockets, not a bit mask.
// FD_SETSIZE is 64 there; the helpers below are functions with names of
// their own because Linux's C headers, which nearly every file reaches,
// define FD_SETSIZE, FD_ZERO, FD_SET and FD_ISSET as macros.
using u_int = unsigned int;
inline constexpr u_int kFdSetSize = 64;

struct fd_set {
  u_int fd_count;
  SOCKET fd_array[kFdSetSize];
};

struct timeval {
  LONG tv_sec;
  LONG tv_usec;
};

// FD_ZERO.
inline void FdZero(fd_set* set) { set->fd_count = 0; }
// FD_SET: adds `s` unless the set holds it already or is full.
inline void FdSet(SOCKET s, fd_set* set) {
  for (u_int i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] == s) return;
  }
  if (set->fd_count < kFdSetSize) set->fd_array[set->fd_count++] = s;
}
// FD_ISSET.
inline bool FdIsSet(SOCKET s, const fd_set* set) {
  for (u_int i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] == s) return true;
  }
  return false;
}

// Waits until a socket of the sets is ready or `timeout` has passed (null:
// no limit; zero: a look without waiting), then leaves in each set only its
// ready sockets and answers how many entries are left in all three. `nfds`
// is ignored, as on Windows. Readable: data queued, a connection waiting to
// be accepted, or the connection closed or reset (a recv then answers at
// once). Writable: a connection made, room to send. Exceptional: a
// non-blocking connection attempt that failed, or out-of-band data.
// Fails with WSANOTINITIALISED before start-up, WSAEINVAL when every set is
// null or empty (or holds more than kFdSetSize), WSAENOTSOCK when a set
// names a value that is not an open socket. On a virtual clock
// (test_seams.h) a wait with a time-out ends when the clock has moved that
// far or a socket is ready, whichever comes first.
int WINAPI select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                  const timeval* timeout);

// ---- Name resolution ---------------------------------------------------------
inline constexpr int AI_PASSIVE = 0x01;
inline constexpr int AI_CANONNAME = 0x02;
inline constexpr int AI_NUMERICHOST = 0x04;
inline constexpr int AI_NUMERICSERV = 0x08;
inline constexpr int AI_ADDRCONFIG = 0x400;

// The Windows field order (canonical name before address), unlike Linux's.
struct addrinfo {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  size_t ai_addrlen;
  char* ai_canonname;
  sockaddr* ai_addr;
  addrinfo* ai_next;
};
using ADDRINFOA = addrinfo;

// Answers 0 with a list that only freeaddrinfo may free, or a Windows error
// code (also the thread's socket error): WSAHOST_NOT_FOUND for a name that
// does not exist, WSATRY_AGAIN, WSANO_RECOVERY, WSANO_DATA, WSATYPE_NOT_FOUND
// for an unknown service, WSAEAFNOSUPPORT for a family other than AF_INET,
// AF_INET6 or AF_UNSPEC, WSAEINVAL for unknown flags. AF_UNSPEC asks for
// both families, as on Windows: an AF_INET entry holds a 16-byte sockaddr_in,
// an AF_INET6 entry a 28-byte sockaddr_in6.
int WINAPI getaddrinfo(const char* nodeName, const char* serviceName, const addrinfo* hints,
                       addrinfo** result);
void WINAPI freeaddrinfo(addrinfo* list);

// ---- Error codes -------------------------------------------------------------
inline constexpr int WSA_INVALID_PARAMETER = 87;
inline constexpr int WSA_NOT_ENOUGH_MEMORY = 8;
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEPFNOSUPPORT = 10046;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSATYPE_NOT_FOUND = 10109;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

}  // namespace win32

// CPing: the library path, its binding, and the raw-socket path.
#include "ping/cping.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>

#include <win32/handles.h>

#include "ping/echo_packet.h"

namespace {

constexpr win32::WORD kWinsockVersion = 0x0102;  // 2.1: major in the low byte

// The request data of the library path: 13 letters and their zero byte.
constexpr char kRequestData[] = "ZanderothPing";
static_assert(sizeof kRequestData == 14);

// 44 bytes, which hold one reply head and the echoed request data where
// pointers are 4 bytes (28 + 14); the head grows to 40 bytes with 8-byte
// pointers, and the buffer with it, so that a reply always fits.
constexpr size_t kReplyBufferSize =
    std::max<size_t>(44, sizeof(win32::ICMP_ECHO_REPLY) + sizeof kRequestData);

constexpr int kRawBufferSize = 1024;

// Looked up in this order.
constexpr std::array<const char*, 3> kIcmpFunctions = {"IcmpCreateFile", "IcmpSendEcho",
                                                       "IcmpCloseHandle"};

// Identifies this process's echo requests and their replies.
uint16_t OwnIdentifier() { return static_cast<uint16_t>(win32::GetCurrentProcessId()); }

// The ICMP statuses that mean the destination did not answer in time or could
// not be reached: a time-out of the ping rather than a failure.
bool IsUnreachableOrTimedOut(win32::DWORD status) {
  return status == win32::IP_DEST_NET_UNREACHABLE || status == win32::IP_DEST_HOST_UNREACHABLE ||
         status == win32::IP_REQ_TIMED_OUT;
}

// The result of a failed sendto or recvfrom.
CPing::EPingErr SocketFailure() {
  return win32::WSAGetLastError() == win32::WSAETIMEDOUT ? CPing::ePingTimeout : CPing::ePingFailed;
}

void SetTimeout(win32::SOCKET s, int option, win32::DWORD milliseconds) {
  if (win32::setsockopt(s, win32::SOL_SOCKET, option, reinterpret_cast<const char*>(&milliseconds),
                        sizeof milliseconds) == win32::SOCKET_ERROR) {
    throw CPing::ePingFailed;
  }
}

}  // namespace

CPing::CPing() : m_hIcmpLib(IcmpLibrary::Load("iphlpapi.dll", kIcmpFunctions)) {
  // Unbound after this, every ping takes the raw path.
  if (!m_hIcmpLib) m_hIcmpLib = IcmpLibrary::Load("icmp.dll", kIcmpFunctions);
  win32::WSADATA data;
  win32::WSAStartup(kWinsockVersion, &data);
}

// The library goes before Windows Sockets is cleaned up, whether or not one
// was bound: one start-up and one clean-up per object.
CPing::~CPing() {
  m_hIcmpLib.Reset();
  win32::WSACleanup();
}

CPing::EPingErr CPing::Ping(const win32::sockaddr_in* p_pDestination, win32::DWORD p_dwTimeout) {
  return m_hIcmpLib ? PingByIcmpLibrary(p_pDestination, p_dwTimeout)
                    : PingByRawSocket(p_pDestination, p_dwTimeout);
}

CPing::EPingErr CPing::PingByIcmpLibrary(const win32::sockaddr_in* p_pDestination,
                                         win32::DWORD p_dwTimeout) {
  win32::UniqueIcmpHandle icmp(m_hIcmpLib.Function<win32::IcmpCreateFileFn>()(),
                               {m_hIcmpLib.Function<win32::IcmpCloseHandleFn>()});
  if (!icmp) return PingByRawSocket(p_pDestination, p_dwTimeout);

  char request[sizeof kRequestData];
  std::copy(std::begin(kRequestData), std::end(kRequestData), request);
  alignas(win32::ICMP_ECHO_REPLY) unsigned char reply[kReplyBufferSize];
  const win32::DWORD replies = m_hIcmpLib.Function<win32::IcmpSendEchoFn>()(
      icmp.Get(), p_pDestination->sin_addr.S_un.S_addr, request, sizeof request, nullptr, reply,
      sizeof reply, p_dwTimeout);
  icmp.Reset();  // whatever the send gave, and before its last error is read

  // A reply is an echo only when its status says so: Windows also answers
  // one reply when a router reports the destination unreachable, with that
  // report as the status. Such a reply, like a failed send, is a time-out when
  // the destination could not be reached in time and a failure otherwise.
  if (replies != 0) {
    win32::ICMP_ECHO_REPLY head;
    std::memcpy(&head, reply, sizeof head);
    if (head.Status == win32::IP_SUCCESS) return ePingOk;
    return IsUnreachableOrTimedOut(head.Status) ? ePingTimeout : ePingFailed;
  }
  return IsUnreachableOrTimedOut(win32::GetLastError()) ? ePingTimeout : ePingFailed;
}

// Only the first datagram that arrives is examined: a raw socket may first
// read something else (on loopback, its own request), and the ping then fails.
CPing::EPingErr CPing::PingByRawSocket(const win32::sockaddr_in* p_pDestination,
                                       win32::DWORD p_dwTimeout) {
  // The socket is closed on the way out of the try block, on every path that
  // made one.
  try {
    const win32::UniqueSocket s(win32::WSASocketA(win32::AF_INET, win32::SOCK_RAW,
                                                  win32::IPPROTO_ICMP, nullptr, 0,
                                                  win32::WSA_FLAG_OVERLAPPED));
    if (!s) throw ePingFailed;
    SetTimeout(s.Get(), win32::SO_RCVTIMEO, p_dwTimeout);
    SetTimeout(s.Get(), win32::SO_SNDTIMEO, p_dwTimeout);

    uint8_t buffer[kRawBufferSize] = {};
    const uint16_t identifier = OwnIdentifier();
    BuildEchoRequest(buffer, identifier, win32::GetTickCount());
    if (win32::sendto(s.Get(), reinterpret_cast<const char*>(buffer), kEchoRequestSize, 0,
                      reinterpret_cast<const win32::sockaddr*>(p_pDestination),
                      sizeof(win32::sockaddr_in)) == win32::SOCKET_ERROR) {
      throw SocketFailure();
    }
    const int received =
        win32::recvfrom(s.Get(), reinterpret_cast<char*>(buffer), kRawBufferSize, 0, nullptr, nullptr);
    if (received == win32::SOCKET_ERROR) throw SocketFailure();
    if (!IsOwnEchoReply(buffer, received, identifier)) throw ePingFailed;
    return ePingOk;
  } catch (EPingErr thrown) {
    return thrown;
  }
}

// The probe of one server: name resolution, then the kinds of probe that the
// host's flags allow, in a fixed order (ICMP echo, TCP connection, the HTTP
// request on port 80). Runs on DetectionThread and on client threads; the
// only shared field it writes is m_PingFlags.
#include "inet/server_sweep.h"

#include <optional>
#include <string>

#include <hostapi/netdetect.h>
#include <win32/handles.h>
#include <win32/winsock.h>
#include <win32/winsock_sockets.h>

#include "hostcalls/trace.h"
#include "inet/http_request.h"
#include "inet/printable_text.h"
#include "ping/cping.h"

namespace {

constexpr win32::DWORD kIcmpTimeout = 1000;
constexpr uint16_t kHttpPort = 80;
constexpr int kReplyAttempts = 100;
constexpr win32::DWORD kReplyAttemptPause = 100;
constexpr int kReplyBufferSize = 1024;

// The pause after an attempt that found nothing. While no data has come
// yet, it ends as soon as some arrive, so a reply is read when it comes. A
// closed or failed connection is readable for good: the pause then runs its
// full length, as when the wait cannot be had.
void AwaitReply(win32::SOCKET s, int received) {
  const bool nothingYet =
      received == win32::SOCKET_ERROR && win32::WSAGetLastError() == win32::WSAEWOULDBLOCK;
  if (nothingYet) {
    win32::fd_set readable;
    win32::FdZero(&readable);
    win32::FdSet(s, &readable);
    const win32::timeval pause{0, static_cast<win32::LONG>(kReplyAttemptPause * 1000)};
    if (win32::select(0, &readable, nullptr, nullptr, &pause) != win32::SOCKET_ERROR) return;
  }
  win32::Sleep(kReplyAttemptPause);
}

}  // namespace

bool ServerSweep::PingServer(const std::string& host, uint16_t port) {
  win32::SOCKADDR_IN address{};
  if (!ResolveServer(host, port, address)) {
    Trace(m_Owner, hostapi::trace::kCantResolve, host.c_str());
    return false;
  }
  if (m_PingFlags.load() == hostapi::pfNotFetched) {
    m_PingFlags.store(m_Requests.GetPingServerFlags());
  }
  const hostapi::tDWORD flags = m_PingFlags.load();

  if (flags & hostapi::pfIcmp) {
    CPing::EPingErr result;
    {
      CPing ping;
      result = ping.Ping(&address, kIcmpTimeout);
    }
    if (result == CPing::ePingOk) {
      Trace(m_Owner, hostapi::trace::kPinged, host.c_str());
      return true;
    }
    Trace(m_Owner, hostapi::trace::kPingFailed, host.c_str(), static_cast<int>(result));
  }

  if (flags & hostapi::pfConnect) {
    win32::WSASetLastError(0);
    if (ConnectToServer(address, sizeof(address), host, port)) {
      Trace(m_Owner, hostapi::trace::kConnected, host.c_str());
      return true;
    }
    // The host tells a refusal from a time-out by the socket error of the
    // step that failed; 0 when none did (a host name the request cannot carry).
    Trace(m_Owner, hostapi::trace::kCantConnect, host.c_str(), win32::WSAGetLastError());
  }
  return false;
}

bool ServerSweep::ConnectToServer(const win32::SOCKADDR_IN& address, int addressLength,
                                  const std::string& host, uint16_t port) {
  // Closed on every way out.
  const win32::UniqueSocket owned(win32::socket(win32::AF_INET, win32::SOCK_STREAM, 0));
  if (!owned) return false;
  const win32::SOCKET s = owned.Get();

  bool result = win32::connect(s, reinterpret_cast<const win32::sockaddr*>(&address),
                               addressLength) == 0;
  if (!result || !(m_PingFlags.load() & hostapi::pfHttp) || port != kHttpPort) return result;

  // A host name that would break the Host line is never sent: the request
  // fails as a failed send does.
  const std::optional<std::string> request = BuildHttpRequest(host);
  if (!request || win32::send(s, request->data(), static_cast<int>(request->size()), 0) ==
                      win32::SOCKET_ERROR) {
    Trace(m_Owner, hostapi::trace::kHttpNotSent);
    return false;
  }
  Trace(m_Owner, hostapi::trace::kHttpSent);
  Trace(m_Owner, hostapi::trace::kReadingReply);

  // A sent request is enough; the reply is only traced. Each attempt peeks
  // without waiting for data (the socket is non-blocking from here on), so a
  // silent server holds the probe for the 100 attempts and no longer. A
  // socket that stays blocking would let a silent server hold the thread
  // without bound: that fails the probe, as a failed send does.
  win32::u_long nonBlocking = 1;
  if (win32::ioctlsocket(s, win32::FIONBIO, &nonBlocking) == win32::SOCKET_ERROR) {
    Trace(m_Owner, hostapi::trace::kNotNonBlocking, win32::WSAGetLastError());
    return false;
  }
  char reply[kReplyBufferSize];
  for (int attempt = 1;; ++attempt) {
    const int received = win32::recv(s, reply, kReplyBufferSize - 1, win32::MSG_PEEK);
    if (received > 0) {
      // Up to 1023 bytes of the peer's choosing, zero bytes and line ends
      // included: traced escaped into printable text, and only as a value.
      const std::string text = PrintableText(reply, static_cast<size_t>(received));
      Trace(m_Owner, hostapi::trace::kReceived, text.c_str());
      break;
    }
    if (attempt == kReplyAttempts) break;
    AwaitReply(s, received);
  }
  return true;
}

// The probe of one server: name resolution, then the kinds of probe that the
// host's flags allow, in a fixed order (ICMP echo, TCP connection, the HTTP
// request on port 80). Runs on DetectionThread and on client threads; the
// only shared field it writes is m_PingFlags.
#include <optional>
#include <string>

#include <hostapi/netdetect.h>
#include <win32/winsock.h>
#include <win32/winsock_sockets.h>

#include "detect/detector.h"
#include "inet/http_request.h"
#include "inet/printable_text.h"
#include "ping/cping.h"
#include "hostcalls/trace.h"

namespace {

constexpr win32::DWORD kIcmpTimeout = 1000;
constexpr uint16_t kHttpPort = 80;
constexpr int kReplyAttempts = 100;
constexpr win32::DWORD kReplyAttemptPause = 100;
constexpr int kReplyBufferSize = 1024;

// Closes the probe's socket on every way out.
class SocketCloser {
 public:
  explicit SocketCloser(win32::SOCKET s) : m_socket(s) {}
  ~SocketCloser() { win32::closesocket(m_socket); }
  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;

 private:
  win32::SOCKET m_socket;
};

}  // namespace

bool Detector::PingServer(const std::string& host, uint16_t port) {
  win32::SOCKADDR_IN address{};
  if (!ResolveServer(host, port, address)) {
    Trace(m_Owner, kTraceDetail, "ndet\tCan't resolve %s", host.c_str());
    return false;
  }
  // Fetched once in the Detector's life (again only while the host answers
  // the marker value itself); both threads store what their host answered.
  if (m_PingFlags.load() == hostapi::pfNotFetched) m_PingFlags.store(GetPingServerFlags());
  const hostapi::tDWORD flags = m_PingFlags.load();

  if (flags & hostapi::pfIcmp) {
    CPing::EPingErr result;
    {
      CPing ping;
      result = ping.Ping(&address, kIcmpTimeout);
    }
    if (result == CPing::ePingOk) {
      Trace(m_Owner, kTraceLifecycle, "ndet\tServer \"%s\" successfully pinged", host.c_str());
      return true;
    }
    Trace(m_Owner, kTraceDetail, "ndet\tPing of server \"%s\" failed", host.c_str());
  }

  if (flags & hostapi::pfConnect) {
    if (ConnectToServer(address, sizeof(address), host, port)) {
      Trace(m_Owner, kTraceLifecycle, "ndet\tSuccessful connection to \"%s\" is established",
            host.c_str());
      return true;
    }
    Trace(m_Owner, kTraceDetail, "ndet\tCan't establish connection to \"%s\"", host.c_str());
  }
  return false;
}

bool Detector::ConnectToServer(const win32::SOCKADDR_IN& address, int addressLength,
                               const std::string& host, uint16_t port) {
  win32::SOCKET s = win32::socket(win32::AF_INET, win32::SOCK_STREAM, 0);
  if (s == win32::INVALID_SOCKET) return false;
  SocketCloser closer(s);

  bool result = win32::connect(s, reinterpret_cast<const win32::sockaddr*>(&address),
                               addressLength) == 0;
  if (!result || !(m_PingFlags.load() & hostapi::pfHttp) || port != kHttpPort) return result;

  // A host name that would break the Host line is never sent: the request
  // fails as a failed send does.
  const std::optional<std::string> request = BuildHttpRequest(host);
  if (!request || win32::send(s, request->data(), static_cast<int>(request->size()), 0) ==
                      win32::SOCKET_ERROR) {
    Trace(m_Owner, kTraceError, "ndet\tSocket is connected but HTTP request couldn't be send");
    return false;
  }
  Trace(m_Owner, kTraceDetail, "ndet\tHTTP request was sended");
  Trace(m_Owner, kTraceData, "ndet\tReading response from server...");

  // A sent request is enough; the reply is only traced. Each attempt peeks
  // without waiting for data (the socket is non-blocking from here on), so a
  // silent server holds the probe for the 100 attempts and no longer. A
  // socket that stays blocking would let a silent server hold the thread
  // without bound: that fails the probe, as a failed send does.
  win32::u_long nonBlocking = 1;
  if (win32::ioctlsocket(s, win32::FIONBIO, &nonBlocking) == win32::SOCKET_ERROR) {
    Trace(m_Owner, kTraceError,
          "ndet\tSocket can't be made non-blocking (error %d): the reply can't be awaited",
          win32::WSAGetLastError());
    return false;
  }
  char reply[kReplyBufferSize];
  for (int attempt = 0; attempt < kReplyAttempts; ++attempt) {
    int received = win32::recv(s, reply, kReplyBufferSize - 1, win32::MSG_PEEK);
    if (received > 0) {
      // Up to 1023 bytes of the peer's choosing, zero bytes and line ends
      // included: traced escaped into printable text, and only as a value.
      const std::string text = PrintableText(reply, static_cast<size_t>(received));
      Trace(m_Owner, kTraceData, "ndet\tReceived from server: \"%s\"", text.c_str());
      break;
    }
    win32::Sleep(kReplyAttemptPause);
  }
  return true;
}

// The test peers' socket calls on Windows (Winsock, linked from ws2_32).
// clang-format off: winsock2.h before windows.h, as Winsock requires.
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <mutex>
#include <stdexcept>

#include "support/socket_os.h"

namespace ndtest::os {
namespace {

// The error is a parameter, so a caller can save the code before a cleanup call replaces it.
[[noreturn]] void Fail(const std::string& what, int error) {
  throw std::runtime_error("tcp listener: " + what + ": WSA error " + std::to_string(error));
}

SOCKET Sock(NativeSocket s) { return static_cast<SOCKET>(s); }

}  // namespace

// One start-up for the process, never cleaned up: peers may close during exit.
void UseSockets() {
  static std::once_flag started;
  // If the start-up throws, call_once leaves the flag unset and the next caller tries again.
  std::call_once(started, [] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) Fail("WSAStartup", WSAGetLastError());
  });
}

// Makes an IPv4 TCP socket and reports the port it really has. With port 0 the system picks a free
// one, say 50123, and getsockname writes it back into address, from where it goes to boundPort.
// With listening false the socket is only bound, and connections are refused until StartListening
// is called.
NativeSocket BoundSocket(const std::string& text, uint16_t port, bool listening,
                         uint16_t* boundPort) {
  UseSockets();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + text);
  }
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) Fail("socket", WSAGetLastError());
  // Windows lets another socket take a port that SO_REUSEADDR marks, so a
  // fixed port is taken exclusively instead.
  if (port != 0) {
    BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  }
  int length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (listening && ::listen(s, SOMAXCONN) != 0)) {
    // Read before closesocket, which may set an error of its own.
    const int error = WSAGetLastError();
    ::closesocket(s);
    Fail("bind or listen on " + text + ":" + std::to_string(port), error);
  }
  *boundPort = ntohs(address.sin_port);
  return static_cast<NativeSocket>(s);
}

void StartListening(NativeSocket s) {
  if (::listen(Sock(s), SOMAXCONN) != 0) Fail("listen", WSAGetLastError());
}

// Waiting for readability first bounds the call, since accept alone would block until a client
// comes. A time-out and a failed accept both give kNoSocket.
NativeSocket Accept(NativeSocket listener, int timeoutMs) {
  if (!WaitReadable({listener}, timeoutMs)[0]) return kNoSocket;
  const SOCKET s = ::accept(Sock(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<NativeSocket>(s);
}

void Close(NativeSocket s) { ::closesocket(Sock(s)); }

void CloseWithReset(NativeSocket s) {
  // Lingering switched on with a time of zero makes closesocket drop unsent data and send a reset
  // instead of the orderly end that Close gives.
  linger abort{1, 0};
  ::setsockopt(Sock(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
  ::closesocket(Sock(s));
}

// send may take only a part, so the loop goes on from there: if 6 of 10 bytes are taken, the next
// call offers the 4 bytes at offset 6. An empty text succeeds without a call. After false, some of
// the bytes may already have gone out.
bool SendAll(NativeSocket s, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = ::send(Sock(s), bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Does one recv and appends what came to received, which keeps its earlier content. A result of 0
// is the peer's orderly end; an error other than WSAECONNRESET is reported as kClosed too.
AcceptedPeer::End ReceiveSome(NativeSocket s, std::string* received) {
  char buffer[4096];
  const int n = ::recv(Sock(s), buffer, sizeof buffer, 0);
  if (n > 0) {
    received->append(buffer, static_cast<size_t>(n));
    return AcceptedPeer::End::kOpen;
  }
  return (n < 0 && WSAGetLastError() == WSAECONNRESET) ? AcceptedPeer::End::kReset
                                                        : AcceptedPeer::End::kClosed;
}

// The answers stand in the order of the sockets given. A time-out and a failing WSAPoll look the
// same: all false.
std::vector<bool> WaitReadable(const std::vector<NativeSocket>& sockets, int timeoutMs) {
  std::vector<WSAPOLLFD> polled;
  for (NativeSocket s : sockets) polled.push_back({Sock(s), POLLRDNORM, 0});
  std::vector<bool> ready(sockets.size(), false);
  if (::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeoutMs) <= 0) return ready;
  // Any event counts, also a hang-up or an error, so a caller waiting for data wakes when the peer
  // goes away and learns the reason from ReceiveSome.
  for (size_t i = 0; i < polled.size(); ++i) ready[i] = polled[i].revents != 0;
  return ready;
}

}  // namespace ndtest::os

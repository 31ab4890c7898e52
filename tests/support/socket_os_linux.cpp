// The test peers' socket calls on Linux.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/socket_os.h"

namespace ndtest::os {
namespace {

// The caller passes errno in, because a call made between the failure and the throw, such as
// close, may overwrite it.
[[noreturn]] void Fail(const std::string& what, int error) {
  throw std::runtime_error("tcp listener: " + what + ": errno " + std::to_string(error));
}

int Fd(NativeSocket s) { return static_cast<int>(s); }

}  // namespace

void UseSockets() {}

NativeSocket BoundSocket(const std::string& text, uint16_t port, bool listening,
                         uint16_t* boundPort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Parsed before the socket is made, so this throw has no descriptor to close. Host names are
  // refused: inet_pton takes only dotted addresses.
  if (::inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + text);
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket", errno);
  // A fixed port may still have connections of an earlier run in TIME_WAIT.
  // Not for a free port: reuse would let the kernel hand out a port that a
  // bound-only socket of another test holds.
  if (port != 0) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  socklen_t length = sizeof address;
  // With port 0 the kernel chooses during bind, so getsockname writes the real port back into
  // address, from which *boundPort is filled.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (listening && ::listen(fd, SOMAXCONN) != 0)) {
    const int error = errno;
    ::close(fd);
    Fail("bind or listen on " + text + ":" + std::to_string(port), error);
  }
  *boundPort = ntohs(address.sin_port);
  return fd;
}

void StartListening(NativeSocket s) {
  if (::listen(Fd(s), SOMAXCONN) != 0) Fail("listen", errno);
}

NativeSocket Accept(NativeSocket listener, int timeoutMs) {
  // The wait comes first because accept4 on a blocking socket has no time limit of its own. A
  // failed accept gives the same answer as a time-out.
  if (!WaitReadable({listener}, timeoutMs)[0]) return kNoSocket;
  const int fd = ::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

void Close(NativeSocket s) { ::close(Fd(s)); }

void CloseWithReset(NativeSocket s) {
  // Lingering on with a time of 0 makes close drop unsent data and send RST, which the other end
  // reads as ECONNRESET.
  linger abort{1, 0};
  ::setsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(Fd(s));
}

bool SendAll(NativeSocket s, const std::string& bytes) {
  size_t sent = 0;
  // send may take only part of the data: if 4096 of 10000 bytes went, the next pass starts at
  // offset 4096 with 5904 left. Empty bytes succeed without a call.
  while (sent < bytes.size()) {
    const ssize_t n = ::send(Fd(s), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

AcceptedPeer::End ReceiveSome(NativeSocket s, std::string* received) {
  char buffer[4096];
  const ssize_t n = ::recv(Fd(s), buffer, sizeof buffer, 0);
  if (n > 0) {
    received->append(buffer, static_cast<size_t>(n));
    return AcceptedPeer::End::kOpen;
  }
  // An orderly end shows as n == 0, a reset as -1 with ECONNRESET.
  return (n < 0 && errno == ECONNRESET) ? AcceptedPeer::End::kReset : AcceptedPeer::End::kClosed;
}

std::vector<bool> WaitReadable(const std::vector<NativeSocket>& sockets, int timeoutMs) {
  std::vector<pollfd> polled;
  for (NativeSocket s : sockets) polled.push_back({Fd(s), POLLIN, 0});
  std::vector<bool> ready(sockets.size(), false);
  if (::poll(polled.data(), polled.size(), timeoutMs) <= 0) return ready;
  // poll reports POLLHUP and POLLERR even though only POLLIN was requested, so a connection that
  // ended counts as ready and the next read tells how.
  for (size_t i = 0; i < polled.size(); ++i) ready[i] = polled[i].revents != 0;
  return ready;
}

}  // namespace ndtest::os

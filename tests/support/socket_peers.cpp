// Far ends of the sockets under test, on Linux's own socket calls.
#include "support/socket_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace ndtest {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll takes a negative time-out as no limit. Part milliseconds are cut off,
// so 0.9 ms left gives 0, which polls once without waiting.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool WaitReadable(int fd, int timeoutMs) {
  pollfd wait{fd, POLLIN, 0};
  return poll(&wait, 1, timeoutMs) > 0;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Binds a TCP socket to 127.0.0.1 at a port the kernel picks; answers it.
int BoundLoopbackSocket(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  // Loopback(0) asks for any free port; getsockname then replaces the 0 in address with the port
  // that bind assigned.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind on 127.0.0.1");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

AcceptedPeer::~AcceptedPeer() {
  if (m_fd >= 0) ::close(m_fd);
}

bool AcceptedPeer::Send(const std::string& bytes) const {
  // One call is enough on a blocking socket, which waits until the kernel has taken everything; a
  // shorter count answers false.
  return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string AcceptedPeer::ReceiveAll(int timeoutMs) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string received;
  char buffer[4096];
  // Each wait gets only what remains of the limit: with 1000 ms and data after 300 ms, the next
  // wait lasts at most 700 ms. What arrived before a time-out is still returned.
  while (WaitReadable(m_fd, MillisecondsLeft(deadline))) {
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

void AcceptedPeer::Reset() {
  linger abort{1, 0};
  setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(m_fd);
  // Keeps the destructor from closing the number again, when it may already belong to another
  // descriptor.
  m_fd = -1;
}

LoopbackListener::LoopbackListener() {
  m_fd = BoundLoopbackSocket(&m_port);
  // A constructor that throws gets no destructor call, so the descriptor has to be closed here.
  if (listen(m_fd, 16) != 0) {
    ::close(m_fd);
    throw std::runtime_error("listen on 127.0.0.1");
  }
}

LoopbackListener::~LoopbackListener() { ::close(m_fd); }

std::optional<AcceptedPeer> LoopbackListener::Accept(int timeoutMs) const {
  if (!WaitReadable(m_fd, timeoutMs)) return std::nullopt;
  const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return AcceptedPeer(fd);
}

uint16_t ClosedLoopbackPort() {
  uint16_t port = 0;
  ::close(BoundLoopbackSocket(&port));
  return port;
}

IcmpListener::IcmpListener() {
  // A raw socket receives a copy of the ICMP traffic reaching the namespace, each packet with its
  // IP header in front, which is why EchoRequests has to filter and strip.
  m_fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (m_fd < 0) throw std::runtime_error("raw ICMP socket (needs root)");
}

IcmpListener::~IcmpListener() { ::close(m_fd); }

std::vector<std::vector<uint8_t>> IcmpListener::EchoRequests(uint8_t identifierLow,
                                                             uint8_t identifierHigh,
                                                             int timeoutMs) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<std::vector<uint8_t>> requests;
  uint8_t buffer[65536];
  // A match does not end the loop, so the call normally lasts the full timeoutMs and collects
  // repeated requests too.
  while (WaitReadable(m_fd, MillisecondsLeft(deadline))) {
    // MSG_DONTWAIT keeps a packet that is gone after the poll from blocking past the deadline; the
    // -1 it gives is skipped by the next check.
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 20) continue;
    // The low four bits count the IP header in 32-bit words: a first byte of 0x45 gives 5 * 4 = 20
    // bytes, and options make it longer.
    const size_t header = (buffer[0] & 0x0F) * 4u;
    if (static_cast<size_t>(n) < header + 8) continue;
    const uint8_t* icmp = buffer + header;
    // Type 8 is an echo request, so replies (type 0) are passed over. The length check above
    // guarantees that bytes 4 and 5 were received.
    if (icmp[0] == 8 && icmp[4] == identifierLow && icmp[5] == identifierHigh) {
      requests.emplace_back(icmp, static_cast<const uint8_t*>(buffer + n));
    }
  }
  return requests;
}

}  // namespace ndtest

// TCP far ends on Linux's own socket calls.
#include "support/tcp_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "support/fd_wait.h"

namespace ndtest {
namespace {

// Distinct addresses a process hands out before it begins again with the
// first; 15 keep the first byte below 256. A test holds an address only
// while it lives, and the listeners reuse addresses (SO_REUSEADDR), so an
// executable that runs all its tests in one process cycles through them.
constexpr int kAddressesPerProcess = 15;

[[noreturn]] void Fail(const std::string& what, int error) {
  throw std::runtime_error("tcp listener: " + what + ": errno " + std::to_string(error));
}

}  // namespace

std::string UniqueLoopbackAddress() {
  static std::atomic<unsigned> handedOut{0};
  const unsigned index = handedOut++ % kAddressesPerProcess;
  // 127.A.B.C: A holds the index and bits 16-19 of the process id, B and C
  // its low 16 bits; process ids are below 2^20 on the machines we run on.
  const unsigned pid = static_cast<unsigned>(::getpid());
  return "127." + std::to_string(1 + index * 16 + ((pid >> 16) & 0x0F)) + "." +
         std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF);
}

uint16_t ClosedLoopbackPort() { return TcpListener({.listening = false}).port(); }

AcceptedPeer::~AcceptedPeer() {
  if (m_nFd >= 0) ::close(m_nFd);
}

AcceptedPeer& AcceptedPeer::operator=(AcceptedPeer&& other) noexcept {
  if (this != &other) {
    if (m_nFd >= 0) ::close(m_nFd);
    m_nFd = std::exchange(other.m_nFd, -1);
  }
  return *this;
}

bool AcceptedPeer::Send(const std::string& bytes) const {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(m_nFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

AcceptedPeer::End AcceptedPeer::ReceiveSome(std::string* received) const {
  char buffer[4096];
  const ssize_t n = ::recv(m_nFd, buffer, sizeof buffer, 0);
  if (n > 0) {
    received->append(buffer, static_cast<size_t>(n));
    return End::kOpen;
  }
  return (n < 0 && errno == ECONNRESET) ? End::kReset : End::kClosed;
}

bool AcceptedPeer::Readable(int timeoutMs) const { return WaitReadable(m_nFd, timeoutMs); }

void AcceptedPeer::Reset() {
  linger abort{1, 0};
  ::setsockopt(m_nFd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(m_nFd);
  m_nFd = -1;
}

TcpListener::TcpListener(Options options) : m_strAddress(std::move(options.address)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options.port);
  if (::inet_pton(AF_INET, m_strAddress.c_str(), &address.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + m_strAddress);
  }
  m_nFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_nFd < 0) Fail("socket", errno);
  // A fixed port may still have connections of an earlier run in TIME_WAIT.
  // Not for a free port: reuse would let the kernel hand out a port that a
  // bound-only socket of another test holds.
  if (options.port != 0) {
    int on = 1;
    ::setsockopt(m_nFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  socklen_t length = sizeof address;
  if (::bind(m_nFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(m_nFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (options.listening && ::listen(m_nFd, SOMAXCONN) != 0)) {
    const int error = errno;
    ::close(m_nFd);
    Fail("bind or listen on " + m_strAddress + ":" + std::to_string(options.port), error);
  }
  m_nPort = ntohs(address.sin_port);
}

TcpListener::~TcpListener() { ::close(m_nFd); }

void TcpListener::Listen() {
  if (::listen(m_nFd, SOMAXCONN) != 0) Fail("listen on " + m_strAddress, errno);
}

std::optional<AcceptedPeer> TcpListener::Accept(int timeoutMs) const {
  if (!WaitReadable(m_nFd, timeoutMs)) return std::nullopt;
  const int fd = ::accept4(m_nFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return AcceptedPeer(fd);
}

WakeChannel::WakeChannel() {
  if (::pipe2(m_aFds, O_CLOEXEC) != 0) Fail("pipe", errno);
}

WakeChannel::~WakeChannel() {
  ::close(m_aFds[0]);
  ::close(m_aFds[1]);
}

void WakeChannel::Wake() const {
  char wake = 0;
  (void)!::write(m_aFds[1], &wake, 1);
}

bool WaitForReadable(const std::vector<int>& fds, std::vector<bool>* ready) {
  std::vector<pollfd> polled;
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  int n;
  do {
    n = ::poll(polled.data(), polled.size(), -1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  ready->clear();
  for (const pollfd& p : polled) ready->push_back(p.revents != 0);
  return true;
}

}  // namespace ndtest

#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace ndtest {
namespace {

constexpr int kAddressesPerProcess = 8;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("loopback server: " + what + ": " + std::to_string(errno));
}

// Sends all of `bytes`; the peer's socket buffers take a reply of a few
// kilobytes at once, so this does not wait on a live peer.
void SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the peer went away; its end is recorded by the reads
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

std::string UniqueLoopbackAddress() {
  static std::atomic<int> handedOut{0};
  const int index = handedOut++;
  if (index >= kAddressesPerProcess) throw std::runtime_error("too many loopback addresses");
  // 127.A.B.C: A holds the index and bits 16-19 of the process id, B and C
  // its low 16 bits; process ids are below 2^20 on the machines we run on.
  const unsigned pid = static_cast<unsigned>(::getpid());
  return "127." + std::to_string(1 + index * 16 + ((pid >> 16) & 0x0F)) + "." +
         std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF);
}

LoopbackServer::LoopbackServer(Options options)
    : m_address(options.address), m_reply(options.reply) {
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listenFd < 0) Fail("socket");
  // A fixed port may still have connections of an earlier run in TIME_WAIT.
  // Not for a free port: reuse would let the kernel hand out a port that a
  // bound-only socket of another test holds.
  if (options.port != 0) {
    int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options.port);
  if (::inet_pton(AF_INET, m_address.c_str(), &address.sin_addr) != 1) Fail("address " + m_address);
  if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(m_listenFd);
    Fail("bind " + m_address + ":" + std::to_string(options.port));
  }
  socklen_t length = sizeof address;
  ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
  m_port = ntohs(address.sin_port);
  if (::pipe2(m_wakeFds, O_CLOEXEC) != 0) Fail("pipe");
  if (options.listening) Listen();
}

LoopbackServer::~LoopbackServer() {
  if (m_thread.joinable()) {
    char wake = 0;
    (void)!::write(m_wakeFds[1], &wake, 1);
    m_thread.join();
  }
  ::close(m_wakeFds[0]);
  ::close(m_wakeFds[1]);
  ::close(m_listenFd);
}

std::string LoopbackServer::Url() const {
  return "http://" + m_address + ":" + std::to_string(m_port) + "/";
}

void LoopbackServer::Listen() {
  if (::listen(m_listenFd, SOMAXCONN) != 0) Fail("listen");
  m_thread = std::thread([this] { Run(); });
}

// The server's thread: accepts, answers, reads until each peer ends, and
// returns when the destructor writes to the wake pipe.
void LoopbackServer::Run() {
  std::vector<int> fds;      // open connections
  std::vector<size_t> slot;  // their index in m_connections
  for (;;) {
    std::vector<pollfd> polled = {{m_wakeFds[0], POLLIN, 0}, {m_listenFd, POLLIN, 0}};
    for (int fd : fds) polled.push_back({fd, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) break;
    if (polled[0].revents != 0) break;
    for (size_t i = fds.size(); i-- > 0;) {
      if (polled[i + 2].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::recv(fds[i], buffer, sizeof buffer, 0);
      std::lock_guard lock(m_mutex);
      Connection& connection = m_connections[slot[i]];
      if (n > 0) {
        connection.received.append(buffer, static_cast<size_t>(n));
      } else {
        connection.end = (n < 0 && errno == ECONNRESET) ? End::kReset : End::kClosed;
        ::close(fds[i]);
        fds.erase(fds.begin() + static_cast<long>(i));
        slot.erase(slot.begin() + static_cast<long>(i));
      }
      m_changed.notify_all();
    }
    if (polled[1].revents & POLLIN) {
      int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      SendAll(fd, m_reply);
      std::lock_guard lock(m_mutex);
      fds.push_back(fd);
      slot.push_back(m_connections.size());
      m_connections.emplace_back();
      m_changed.notify_all();
    }
  }
  for (int fd : fds) ::close(fd);
}

std::vector<LoopbackServer::Connection> LoopbackServer::Connections() const {
  std::lock_guard lock(m_mutex);
  return m_connections;
}

int LoopbackServer::Accepted() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_connections.size());
}

bool LoopbackServer::WaitForConnections(int count, size_t bytes, int timeoutMs) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    if (m_connections.size() < static_cast<size_t>(count)) return false;
    for (const Connection& c : m_connections) {
      if (c.end == End::kOpen && c.received.size() < bytes) return false;
    }
    return true;
  });
}

bool LoopbackServer::WaitForEnds(int count, int timeoutMs) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    if (m_connections.size() < static_cast<size_t>(count)) return false;
    for (int i = 0; i < count; ++i) {
      if (m_connections[static_cast<size_t>(i)].end == End::kOpen) return false;
    }
    return true;
  });
}

}  // namespace ndtest

// The far ends of the sockets under test, made with Linux's own calls: a TCP
// listener on 127.0.0.1, its accepted connections, a port known to be
// closed, and a raw ICMP listener that shows what was put on the wire.
// Kept out of the test files so that they need not include Linux's socket
// headers next to the platform's Windows names.
//
// Threading: each object belongs to the thread that made it. Every wait has
// a time limit. Descriptors close with their objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ndtest {

// A connection accepted by LoopbackListener.
class AcceptedPeer {
 public:
  explicit AcceptedPeer(int fd) : m_fd(fd) {}
  ~AcceptedPeer();
  AcceptedPeer(AcceptedPeer&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  AcceptedPeer(const AcceptedPeer&) = delete;
  AcceptedPeer& operator=(const AcceptedPeer&) = delete;

  bool Send(const std::string& bytes) const;
  // What arrives until the other end closes or `timeoutMs` passes.
  std::string ReceiveAll(int timeoutMs) const;
  // Closes with a reset (SO_LINGER of 0) instead of an orderly close.
  void Reset();

 private:
  int m_fd;
};

// Listens on 127.0.0.1 at a port the kernel chose. Throws std::runtime_error
// when it cannot.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t port() const { return m_port; }
  // The next connection, or nothing after `timeoutMs`.
  std::optional<AcceptedPeer> Accept(int timeoutMs) const;

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

// A loopback port on which nothing listens (bound once, then released).
uint16_t ClosedLoopbackPort();

// A raw ICMP socket in the calling thread's namespace (root only). Throws
// std::runtime_error when it cannot be opened.
class IcmpListener {
 public:
  IcmpListener();
  ~IcmpListener();
  IcmpListener(const IcmpListener&) = delete;
  IcmpListener& operator=(const IcmpListener&) = delete;

  // The ICMP messages (IP header removed) of the echo requests that arrive
  // within `timeoutMs` whose identifier bytes (offset 4, as stored) are
  // `identifierLow` then `identifierHigh`.
  std::vector<std::vector<uint8_t>> EchoRequests(uint8_t identifierLow, uint8_t identifierHigh,
                                                 int timeoutMs) const;

 private:
  int m_fd = -1;
};

}  // namespace ndtest

// The TCP far ends of the sockets under test, made with the system's own
// calls (Linux's in tcp_peers.cpp, Winsock's in windows/tcp_peers.cpp): a
// listener bound to an address of the test's choosing (listening or bound
// only), the connections it accepts, loopback addresses of a test's own and
// a port known to be closed. Kept out of the test files so that they need
// not include the system's socket headers next to the platform's names.
//
// Threading: each object belongs to one thread at a time (RecordingServer
// hands its listener to a thread of its own). Every wait has a time limit.
// Descriptors close with their objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ndtest {

// An address of 127.0.0.0/8 that no other process of the test suite uses and
// that this process has not handed out in its last 14 calls, so that tests
// running side by side can each listen on port 80.
std::string UniqueLoopbackAddress();

// A loopback port on which nothing listens (bound once, then released).
uint16_t ClosedLoopbackPort();

// A connection accepted by TcpListener.
class AcceptedPeer {
 public:
  enum class End { kOpen, kClosed, kReset };  // kClosed: the other end's FIN; kReset: its RST

  explicit AcceptedPeer(int fd) : m_nFd(fd) {}
  ~AcceptedPeer();
  AcceptedPeer(AcceptedPeer&& other) noexcept : m_nFd(other.m_nFd) { other.m_nFd = -1; }
  AcceptedPeer& operator=(AcceptedPeer&& other) noexcept;
  AcceptedPeer(const AcceptedPeer&) = delete;
  AcceptedPeer& operator=(const AcceptedPeer&) = delete;

  int fd() const { return m_nFd; }

  // Sends all of `bytes`; false when the other end went away first.
  bool Send(const std::string& bytes) const;
  // One read: appends what is there (waiting for it) and answers kOpen, or
  // answers how the connection ended.
  End ReceiveSome(std::string* received) const;
  // What arrives until the other end closes or `timeoutMs` passes.
  std::string ReceiveAll(int timeoutMs) const;
  // Closes with a reset (SO_LINGER of 0) instead of an orderly close.
  void Reset();

 private:
  // True when bytes or the other end's close came within `timeoutMs`.
  bool Readable(int timeoutMs) const;

  int m_nFd;
};

// A TCP socket bound to `address`:`port` (port 0: one the kernel picks).
// Throws std::runtime_error when it cannot be made.
class TcpListener {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    uint16_t port = 0;
    // false: bound only, never listening, so connections to the port are
    // refused (and no other socket can take it) until Listen().
    bool listening = true;
  };

  explicit TcpListener(Options options);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  const std::string& address() const { return m_strAddress; }
  uint16_t port() const { return m_nPort; }
  // For a poll that waits on the listener beside other descriptors.
  int fd() const { return m_nFd; }

  // Starts listening on a listener made with listening false.
  void Listen();
  // The next connection, or nothing after `timeoutMs`.
  std::optional<AcceptedPeer> Accept(int timeoutMs) const;

 private:
  std::string m_strAddress;
  uint16_t m_nPort = 0;
  int m_nFd = -1;
};

// Wakes a thread blocked in WaitForReadable on fd() (a server's thread, from
// its destructor): a pipe on Linux, a loopback datagram socket on Windows.
class WakeChannel {
 public:
  WakeChannel();
  ~WakeChannel();
  WakeChannel(const WakeChannel&) = delete;
  WakeChannel& operator=(const WakeChannel&) = delete;

  int fd() const { return m_aFds[0]; }
  void Wake() const;

 private:
  int m_aFds[2] = {-1, -1};  // read end, write end (one socket on Windows)
};

// Waits with no time limit (a WakeChannel among `fds` bounds it) until some
// of `fds` are readable or hung up, and sets their entries of `ready`. False
// when the wait itself failed.
bool WaitForReadable(const std::vector<int>& fds, std::vector<bool>* ready);

}  // namespace ndtest

// The TCP far ends of the sockets under test, made with the operating
// system's own calls (support/socket_os.h: Linux's, or Winsock's on Windows):
// a listener bound to an address of the test's choosing (listening or bound
// only), the connections it accepts, loopback addresses of a test's own and
// a port known to be closed. Kept out of the test files so that they need
// not include the system's socket headers next to the platform's names.
//
// Threading: each object belongs to one thread at a time (RecordingServer
// hands its listener to a thread of its own). Every wait has a time limit.
// Sockets close with their objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ndtest {

// A socket of the operating system: a Linux descriptor or a Winsock SOCKET.
using NativeSocket = intptr_t;
inline constexpr NativeSocket kNoSocket = -1;

// An address of 127.0.0.0/8 that no other process of the test suite uses and
// that this process has not handed out before, so that tests running side by
// side can each listen on port 80.
std::string UniqueLoopbackAddress();

// A loopback port on which nothing listens (bound once, then released).
uint16_t ClosedLoopbackPort();

// A connection accepted by TcpListener.
class AcceptedPeer {
 public:
  enum class End { kOpen, kClosed, kReset };  // kClosed: the other end's FIN; kReset: its RST

  explicit AcceptedPeer(NativeSocket s) : m_socket(s) {}
  ~AcceptedPeer();
  AcceptedPeer(AcceptedPeer&& other) noexcept : m_socket(other.m_socket) {
    other.m_socket = kNoSocket;
  }
  AcceptedPeer& operator=(AcceptedPeer&& other) noexcept;
  AcceptedPeer(const AcceptedPeer&) = delete;
  AcceptedPeer& operator=(const AcceptedPeer&) = delete;

  NativeSocket socket() const { return m_socket; }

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
  NativeSocket m_socket;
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

  const std::string& address() const { return m_address; }
  uint16_t port() const { return m_port; }
  // For a poll that waits on the listener beside other descriptors.
  NativeSocket socket() const { return m_socket; }

  // Starts listening on a listener made with listening false.
  void Listen();
  // The next connection, or nothing after `timeoutMs`.
  std::optional<AcceptedPeer> Accept(int timeoutMs) const;

 private:
  std::string m_address;
  uint16_t m_port = 0;
  NativeSocket m_socket = kNoSocket;
};

}  // namespace ndtest

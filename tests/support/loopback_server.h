// TCP peers on loopback for the network tests: a listener whose thread
// accepts every connection, records what each one sends and how it ended,
// and can answer each with bytes of the test's choosing or stay silent.
//
// Threading: one thread of its own polls the listening socket and the
// connections; the accessors may be called from any thread. The destructor
// wakes that thread, joins it and closes every socket.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ndtest {

// An address of 127.0.0.0/8 that no other process of the test suite uses and
// that this process has not handed out before, so that tests running side by
// side can each listen on port 80.
std::string UniqueLoopbackAddress();

class LoopbackServer {
 public:
  enum class End { kOpen, kClosed, kReset };  // kClosed: the peer's FIN; kReset: its RST

  struct Connection {
    std::string received;
    End end = End::kOpen;
  };

  struct Options {
    std::string address = "127.0.0.1";
    uint16_t port = 0;   // 0: a free port
    std::string reply;   // sent to each connection as soon as it is accepted; empty: silent
    // false: bound only, never listening, so connections to the port are
    // refused (and no other socket can take it) until Listen().
    bool listening = true;
  };

  explicit LoopbackServer(Options options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  const std::string& address() const { return m_address; }
  uint16_t port() const { return m_port; }
  // "http://address:port/"
  std::string Url() const;

  // Starts accepting on a server made with listening false.
  void Listen();

  std::vector<Connection> Connections() const;
  int Accepted() const;
  // Waits (bounded) until `count` connections were accepted and every one of
  // them has ended or sent at least `bytes` bytes.
  bool WaitForConnections(int count, size_t bytes, int timeoutMs = 10000) const;
  // Waits (bounded) until the first `count` connections have ended.
  bool WaitForEnds(int count, int timeoutMs = 10000) const;

 private:
  void Run();

  std::string m_address;
  uint16_t m_port = 0;
  std::string m_reply;
  int m_listenFd = -1;
  int m_wakeFds[2] = {-1, -1};
  std::thread m_thread;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<Connection> m_connections;
};

}  // namespace ndtest

// TCP on 127.0.0.1 through Winsock, for netdetect.exe to probe: a server
// that accepts and counts connections (and, given a reply, reads the request
// and answers it), and a port where nobody listens.
//
// A silent server on port 80 holds a check's HTTP probe for its whole bound.
//
// Threading: the server accepts on a thread of its own, which looks for
// the end every 100 ms. Ownership: the destructor ends the thread and
// closes the sockets.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace ndtest {

// Winsock for the test's own sockets, for as long as the instance lives.
class WinsockUse {
 public:
  WinsockUse();
  ~WinsockUse();
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;
};

class LoopbackServer {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    uint16_t port = 0;  // 0: one the system chooses
    std::string reply;  // sent once the request came; empty: none, the connection is closed at once
    bool silent = false;  // takes connections and never answers them (reply unused)
  };

  // Listens on a port the system chooses.
  LoopbackServer() : LoopbackServer(Options{}) {}
  explicit LoopbackServer(const Options& options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return m_port; }
  // http://ADDRESS:PORT/
  std::string Url() const;
  int Accepted() const { return m_accepted.load(); }

 private:
  void Run();

  WinsockUse m_winsock;
  std::string m_address;
  std::string m_reply;
  bool m_silent = false;
  std::vector<SOCKET> m_held;  // silent: the connections taken; the thread's
  SOCKET m_listener = INVALID_SOCKET;
  uint16_t m_port = 0;
  std::atomic<int> m_accepted{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;  // last: starts once the fields above exist
};

// A port of 127.0.0.1 that was just free: bound, then closed, so that a
// connection to it is refused.
uint16_t ClosedLoopbackPort();

std::string LoopbackUrl(uint16_t port);

}  // namespace ndtest

// A TCP server for the network tests whose thread accepts every connection,
// records what each one sends and how it ended, and answers each with bytes
// of the test's choosing or stays silent. Made bound only, it refuses
// connections until Listen().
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

#include "support/tcp_peers.h"

namespace ndtest {

class RecordingServer {
 public:
  using End = AcceptedPeer::End;

  struct Connection {
    std::string received;
    End end = End::kOpen;
  };

  struct Options {
    std::string address = "127.0.0.1";
    uint16_t port = 0;   // 0: a free port
    std::string reply;   // sent to each connection as soon as it is accepted; empty: silent
    bool listening = true;  // false: bound only, see TcpListener::Options
  };

  explicit RecordingServer(Options options);
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  const std::string& address() const { return m_Listener.address(); }
  uint16_t port() const { return m_Listener.port(); }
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

  TcpListener m_Listener;
  std::string m_strReply;
  WakeChannel m_Wake;
  std::thread m_Thread;

  mutable std::mutex m_Mutex;
  mutable std::condition_variable m_Changed;
  std::vector<Connection> m_vecConnections;
};

}  // namespace ndtest

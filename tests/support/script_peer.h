// A peer written in Python (support/verdict_peers.py) run inside a network
// namespace of the test: an HTTP server that answers with chosen bytes, or a
// DNS responder that answers every name with one address. The constructor
// returns once the peer listens; the destructor stops it (SIGTERM, then
// SIGKILL after a bound), also when the test failed. The script ends by
// itself after two minutes should the test process die first.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ndtest {

class ScriptPeer {
 public:
  enum class Reply { kBytes, kSilent, kFirstLineAlone };

  // An HTTP server on address:port that reads the request, then sends
  // `reply` (kFirstLineAlone: its first line, half a second later the rest)
  // or stays silent past the probe's ten seconds.
  static ScriptPeer Http(const std::string& netns, const std::string& address, uint16_t port,
                         const std::string& reply, Reply how = Reply::kBytes);
  // A DNS responder on address:53 that answers every A query with `answer`.
  static ScriptPeer Dns(const std::string& netns, const std::string& address, const std::string& answer);

  ScriptPeer(ScriptPeer&& other) noexcept;
  ScriptPeer& operator=(ScriptPeer&&) = delete;
  ScriptPeer(const ScriptPeer&) = delete;
  ScriptPeer& operator=(const ScriptPeer&) = delete;
  ~ScriptPeer();

 private:
  // Starts the script with `args` and waits (bounded) for its "ready";
  // throws std::runtime_error when it does not come.
  ScriptPeer(const std::string& netns, const std::vector<std::string>& args);
  void Stop();

  pid_t m_nPid = -1;
};

}  // namespace ndtest

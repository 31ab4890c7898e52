// A real HTTP proxy on loopback for the network tests: Debian's tinyproxy,
// run in the foreground inside a network namespace of the test, from a
// configuration in a temporary directory of its own, listening on one
// address and port, forwarding every request to an upstream that the test
// runs in the same namespace. The destructor stops it and removes the
// directory, also when the test failed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace ndtest {

class TinyProxy {
 public:
  // Whether the program is installed (scripts/install-deps.sh installs it).
  static bool Installed();

  // Starts the proxy and waits (bounded) until it accepts connections.
  // Throws std::runtime_error when it does not start. With `runAs` (a user
  // name) the proxy runs as that user; the namespace must then let users bind
  // the port. `allow`: the clients it serves (it refuses others).
  TinyProxy(const std::string& netns, const std::string& address, uint16_t port,
            const std::string& upstreamAddress, uint16_t upstreamPort,
            const std::string& runAs = "", const std::string& allow = "127.0.0.0/8");
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  // The proxy's log so far.
  std::string Log() const;

 private:
  void Stop();

  std::string m_strDir;
  pid_t m_nPid = -1;
};

}  // namespace ndtest

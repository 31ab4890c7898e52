// The loaded module with one NetDetect object on a network that is on (the
// fake "wininet.dll" reports a LAN connection), so that every Internet
// decision runs the server sweep, and a policy that answers the module's
// requests for server URLs, proxies and probe flags.
#pragma once

#include <chrono>

#include <host/policy.h>
#include <win32/wininet.h>

#include "support/detection_fixture.h"

namespace ndtest {

class InetTest : public DetectionTest {
 protected:
  void SetUp() override {
    DetectionTest::SetUp();
    fake::wininet.Answer(win32::TRUE, win32::INTERNET_CONNECTION_LAN);
  }

  hostapi::tERROR IsInetAvailable() { return host.IsInetAvailable(object); }

  // Seconds that fn took on the calling thread.
  template <typename Fn>
  static double SecondsOf(Fn fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  ndhost::PolicyAnswerer policy{host};
};

}  // namespace ndtest

// The loaded module with one NetDetect object on a network that is on (the
// fake "wininet.dll" reports a LAN connection), so that every Internet
// decision runs the server sweep, and a policy that answers the module's
// requests for server URLs, proxies and probe flags.
#pragma once

#include <chrono>

#include <host/policy.h>
#include <win32/wininet.h>

#include "support/clock_ticker.h"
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

  // Seconds of a virtual clock that fn took: its sleeps and timed waits run
  // on the clock, which moves 100 ms on whenever a thread waits on it, as
  // the probe's reply attempts do. The clock's time is the probe's own
  // pacing, not the kernel's: real time passes only for the real sockets.
  template <typename Fn>
  static double ClockSecondsOf(Fn fn) {
    win32::test::VirtualClock clock(1000);
    {
      ClockTicker ticker(clock, 100);
      fn();
    }
    return (win32::GetTickCount() - 1000) / 1000.0;
  }

  ndhost::PolicyAnswerer policy{host};
};

}  // namespace ndtest

// Moves a virtual clock on for threads that sleep on it: whenever one is
// blocked, the ticker advances the clock by one step. Lets a loop of many
// short pauses (attempts 100 ms apart) run in a fraction of its time while
// the test reads how long it took on the clock.
// Threading: one thread of its own, started by the constructor and joined by
// the destructor; the clock must outlive the ticker.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include <win32/test_seams.h>

namespace ndtest {

class ClockTicker {
 public:
  ClockTicker(win32::test::VirtualClock& clock, win32::DWORD stepMs)
      : m_thread([this, &clock, stepMs] {
          while (!m_stop.load()) {
            if (clock.Blocked() > 0) clock.Advance(stepMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~ClockTicker() {
    m_stop = true;
    m_thread.join();
  }
  ClockTicker(const ClockTicker&) = delete;
  ClockTicker& operator=(const ClockTicker&) = delete;

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace ndtest

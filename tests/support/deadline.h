// Bounds for the waits of the test support: a deadline that a series of
// waits shares, and a poll of a condition that gives up at its deadline.
#pragma once

#include <chrono>
#include <thread>

namespace ndtest {

// A point in time that bounds a series of waits.
class Deadline {
 public:
  explicit Deadline(int timeoutMs)
      : m_End(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) {}

  int MillisecondsLeft() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_End - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }
  bool Passed() const { return std::chrono::steady_clock::now() > m_End; }

 private:
  std::chrono::steady_clock::time_point m_End;
};

// Looks at `done` every 5 ms until it holds (true) or `timeoutMs` passed
// (false).
template <typename Done>
bool WaitUntil(Done done, int timeoutMs) {
  const Deadline deadline(timeoutMs);
  while (!done()) {
    if (deadline.Passed()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ndtest

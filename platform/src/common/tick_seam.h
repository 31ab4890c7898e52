// Both sides of the platform layer, Linux and Windows.
// The fake tick count of the test seams, shared by both sides of the layer.
// A fake count only answers GetTickCount; a virtual clock also drives Sleep
// and the time-outs of the waits, which then end when the count has moved on
// far enough, and only because a test moved it.
#pragma once

#include <optional>

#include "win32/kernel.h"

namespace win32::detail {

// The fake count while a test has set one; nothing while the count is real.
std::optional<DWORD> FakeTicks();

// The virtual count's reading while a virtual clock runs; nothing while the
// count is real or only fixed.
std::optional<DWORD> VirtualTicks();

// Counts the calling thread among those blocked on the virtual clock
// (test::VirtualClock::Blocked) while it lives.
class BlockedOnVirtualClock {
 public:
  BlockedOnVirtualClock();
  ~BlockedOnVirtualClock();
  BlockedOnVirtualClock(const BlockedOnVirtualClock&) = delete;
  BlockedOnVirtualClock& operator=(const BlockedOnVirtualClock&) = delete;
};

// A block of `milliseconds` (neither 0 nor INFINITE) on the virtual clock:
// calls `attempt` (a real wait of about a millisecond that answers whether
// what the caller waits for has come) until it answers true or the virtual
// count has moved `milliseconds` past its reading at the call (unsigned, so
// across the wrap), or the virtual clock is taken away, which counts as
// moved on. Answers nothing when no virtual clock runs, so that the caller
// waits in real time; else whether `attempt` succeeded before the virtual
// time-out. `attempt` is called here only: nothing of it is kept.
template <class Attempt>
std::optional<bool> OnVirtualClock(DWORD milliseconds, Attempt&& attempt) {
  const std::optional<DWORD> start = VirtualTicks();
  if (!start) return std::nullopt;
  const BlockedOnVirtualClock blocked;
  for (;;) {
    if (attempt()) return true;
    const std::optional<DWORD> now = VirtualTicks();
    if (!now || *now - *start >= milliseconds) return false;
  }
}

}  // namespace win32::detail

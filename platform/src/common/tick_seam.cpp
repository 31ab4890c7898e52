// Both sides of the platform layer, Linux and Windows.
#include "tick_seam.h"

#include <atomic>
#include <mutex>

#include "process_lock.h"
#include "win32/test_seams.h"

namespace win32 {
namespace {

enum class Mode {
  kReal,     // GetTickCount answers the system's count
  kFake,     // GetTickCount answers `value`
  kVirtual,  // ... and Sleep and the wait time-outs follow it
};

struct TickState {
  detail::ProcessLock mutex;
  Mode mode = Mode::kReal;  // guarded by mutex
  DWORD value = 0;          // guarded by mutex
};
TickState ticks;  // constant-initialised: safe to use from static initialisers

std::atomic<int> blocked{0};  // threads in OnVirtualClock

void Set(DWORD value, Mode mode) {
  std::lock_guard lock(ticks.mutex);
  ticks.mode = mode;
  ticks.value = value;
}

}  // namespace

std::optional<DWORD> detail::FakeTicks() {
  std::lock_guard lock(ticks.mutex);
  if (ticks.mode == Mode::kReal) return std::nullopt;
  return ticks.value;
}

std::optional<DWORD> detail::VirtualTicks() {
  std::lock_guard lock(ticks.mutex);
  if (ticks.mode != Mode::kVirtual) return std::nullopt;
  return ticks.value;
}

detail::BlockedOnVirtualClock::BlockedOnVirtualClock() { blocked.fetch_add(1); }
detail::BlockedOnVirtualClock::~BlockedOnVirtualClock() { blocked.fetch_sub(1); }

void test::raw::SetTickCount(DWORD value) { Set(value, Mode::kFake); }

void test::raw::SetVirtualClock(DWORD value) { Set(value, Mode::kVirtual); }

// Advancing the real count first freezes it at its current reading; a fake
// or virtual count stays what it was.
void test::raw::AdvanceTickCount(DWORD milliseconds) {
  const DWORD now = GetTickCount();
  std::lock_guard lock(ticks.mutex);
  if (ticks.mode == Mode::kReal) {
    ticks.mode = Mode::kFake;
    ticks.value = now;
  }
  ticks.value += milliseconds;  // unsigned: wraps like the real count
}

void test::raw::RealTickCount() {
  std::lock_guard lock(ticks.mutex);
  ticks.mode = Mode::kReal;
}

int test::raw::ThreadsOnVirtualClock() { return blocked.load(); }

}  // namespace win32

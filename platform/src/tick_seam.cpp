#include "tick_seam.h"

#include <atomic>
#include <mutex>

#include "process_lock.h"
#include "win32/test_seams.h"

namespace win32 {
namespace {

struct TickState {
  detail::ProcessLock mutex;
  bool fake = false;     // guarded by mutex: GetTickCount answers `value`
  bool virtual_ = false;  // guarded by mutex: Sleep and wait time-outs follow `value`
  DWORD value = 0;       // guarded by mutex
};
TickState ticks;  // constant-initialised: safe to use from static initialisers

std::atomic<int> blocked{0};  // threads in OnVirtualClock

void Set(DWORD value, bool drivesWaits) {
  std::lock_guard lock(ticks.mutex);
  ticks.fake = true;
  ticks.virtual_ = drivesWaits;
  ticks.value = value;
}

// The virtual count's reading, when a virtual clock runs.
std::optional<DWORD> VirtualTicks() {
  std::lock_guard lock(ticks.mutex);
  if (!ticks.virtual_) return std::nullopt;
  return ticks.value;
}

}  // namespace

std::optional<DWORD> detail::FakeTicks() {
  std::lock_guard lock(ticks.mutex);
  if (!ticks.fake) return std::nullopt;
  return ticks.value;
}

// Ends when the clock has moved `milliseconds` on (unsigned, so across the
// wrap) or when the virtual clock is taken away, which counts as moved on.
std::optional<bool> detail::OnVirtualClock(DWORD milliseconds, Attempt attempt) {
  const std::optional<DWORD> start = VirtualTicks();
  if (!start) return std::nullopt;
  blocked.fetch_add(1);
  bool done = false;
  for (;;) {
    if ((done = attempt())) break;
    const std::optional<DWORD> now = VirtualTicks();
    if (!now || *now - *start >= milliseconds) break;
  }
  blocked.fetch_sub(1);
  return done;
}

void test::raw::SetTickCount(DWORD value) { Set(value, false); }

void test::raw::SetVirtualClock(DWORD value) { Set(value, true); }

// Advancing the real count first freezes it at its current reading.
void test::raw::AdvanceTickCount(DWORD milliseconds) {
  const DWORD now = GetTickCount();
  std::lock_guard lock(ticks.mutex);
  if (!ticks.fake) ticks.value = now;
  ticks.fake = true;
  ticks.value += milliseconds;  // unsigned: wraps like the real count
}

void test::raw::RealTickCount() {
  std::lock_guard lock(ticks.mutex);
  ticks.fake = false;
  ticks.virtual_ = false;
}

int test::raw::ThreadsOnVirtualClock() { return blocked.load(); }

}  // namespace win32

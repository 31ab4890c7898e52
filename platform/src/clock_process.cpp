// Tick count, sleeping, the process id and the thread's last error.
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "win32/test_seams.h"

namespace win32 {
namespace {

// The fake clock of the test seams: while `fake` is set, GetTickCount answers
// `value` and nothing but the seams moves it.
struct TickState {
  std::mutex mutex;
  bool fake = false;
  DWORD value = 0;
};
TickState ticks;  // constant-initialised: safe to use from static initialisers

thread_local DWORD lastError = ERROR_SUCCESS;

DWORD RealTicks() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  // Truncation to 32 bits is the wrap of the Windows tick count.
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

DWORD WINAPI GetTickCount() {
  std::lock_guard lock(ticks.mutex);
  return ticks.fake ? ticks.value : RealTicks();
}

void WINAPI Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD WINAPI GetLastError() { return lastError; }

void WINAPI SetLastError(DWORD error) { lastError = error; }

void test::raw::SetTickCount(DWORD value) {
  std::lock_guard lock(ticks.mutex);
  ticks.fake = true;
  ticks.value = value;
}

// Advancing the real clock first freezes it at its current reading.
void test::raw::AdvanceTickCount(DWORD milliseconds) {
  std::lock_guard lock(ticks.mutex);
  if (!ticks.fake) ticks.value = RealTicks();
  ticks.fake = true;
  ticks.value += milliseconds;  // unsigned: wraps like the real count
}

void test::raw::RealTickCount() {
  std::lock_guard lock(ticks.mutex);
  ticks.fake = false;
}

}  // namespace win32

// Linux side of the platform layer.
// Tick count, sleeping, the process id and the thread's last error.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tick_seam.h"

namespace win32 {
namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

DWORD RealTicks() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  // Truncation to 32 bits is the wrap of the Windows tick count.
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

DWORD WINAPI GetTickCount() { return detail::FakeTicks().value_or(RealTicks()); }

void WINAPI Sleep(DWORD milliseconds) {
  if (milliseconds != 0 && milliseconds != INFINITE &&
      detail::OnVirtualClock(milliseconds, [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return false;
      })) {
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD WINAPI GetLastError() { return lastError; }

void WINAPI SetLastError(DWORD error) { lastError = error; }

}  // namespace win32

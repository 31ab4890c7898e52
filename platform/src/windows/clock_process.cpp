// Windows side of the platform layer.
// The tick count, sleeping, the process id and the thread's last
// error, the system's; the tick count and Sleep follow the test clock when a
// test set one.
#include "tick_seam.h"
#include "win32/kernel.h"

#include "system.h"

namespace win32 {

DWORD WINAPI GetTickCount() { return detail::FakeTicks().value_or(::GetTickCount()); }

void WINAPI Sleep(DWORD milliseconds) {
  if (milliseconds != 0 && milliseconds != INFINITE &&
      detail::OnVirtualClock(milliseconds, [] {
        ::Sleep(1);
        return false;
      })) {
    return;
  }
  ::Sleep(milliseconds);
}
DWORD WINAPI GetCurrentProcessId() { return ::GetCurrentProcessId(); }
DWORD WINAPI GetLastError() { return ::GetLastError(); }
void WINAPI SetLastError(DWORD error) { ::SetLastError(error); }

}  // namespace win32

// Windows side of the platform layer.
// "wininet.dll": InternetGetConnectedState, the system's, bound from the
// system folder, and the seam that makes it raise a structured exception as a
// faulting library would.
#include <atomic>

#include "libraries.h"
#include "win32/test_seams.h"
#include "win32/wininet.h"

#include "system.h"

namespace win32 {
namespace {

// Written by the test seam, read by every call on any thread.
std::atomic<DWORD> raiseCode{0};

}  // namespace

BOOL WINAPI InternetGetConnectedState(DWORD* flags, DWORD reserved) {
  if (DWORD code = raiseCode.load(std::memory_order_relaxed)) RaiseException(code);
  static const auto system = reinterpret_cast<InternetGetConnectedStateFn>(
      detail::SystemFunction("wininet.dll", "InternetGetConnectedState"));
  if (system == nullptr) {
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  return system(flags, reserved);
}

// The module finds the function with GetProcAddress: while the seam is set,
// it finds this layer's function, which raises before asking the system.
// RestoreLibraries ends the override, not the seam's direct effect.
void test::raw::RaiseInInternetGetConnectedState(DWORD code) {
  raiseCode.store(code, std::memory_order_relaxed);
  detail::OverrideSystemFunction("wininet.dll", "InternetGetConnectedState",
                                 code != 0 ? test::Fn(&InternetGetConnectedState) : nullptr);
}

}  // namespace win32

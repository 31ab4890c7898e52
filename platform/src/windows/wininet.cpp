// "wininet.dll": InternetGetConnectedState, the system's, and the seam that
// makes it raise a structured exception as a faulting library would.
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
  return ::InternetGetConnectedState(reinterpret_cast<LPDWORD>(flags), reserved);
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

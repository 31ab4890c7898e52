// Linux side of the platform layer.
// Structured exceptions, as far as the module needs them: RaiseException
// unwinds to the nearest GuardedCall, the stand-in for __try/__except around
// one system call.
#include "win32/kernel.h"

namespace win32 {
namespace {

struct StructuredException {
  DWORD code;
};

}  // namespace

// Like __except(EXCEPTION_EXECUTE_HANDLER), the guard takes every exception,
// not only RaiseException's: a fault inside a system function must not
// escape into the caller.
bool GuardedCall(void (*call)(void* context), void* context) {
  try {
    call(context);
    return false;
  } catch (...) {
    return true;
  }
}

void RaiseException(DWORD code) { throw StructuredException{code}; }

}  // namespace win32

// Windows side of the platform layer.
// "sensapi.dll": IsNetworkAlive, the system's, bound from the system folder.
#include "libraries.h"
#include "win32/sensapi.h"

#include "system.h"

namespace win32 {

BOOL WINAPI IsNetworkAlive(DWORD* flags) {
  static const auto isNetworkAlive = reinterpret_cast<IsNetworkAliveFn>(
      detail::SystemFunction("sensapi.dll", "IsNetworkAlive"));
  if (isNetworkAlive == nullptr) {
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  return isNetworkAlive(flags);
}

}  // namespace win32

// "sensapi.dll": IsNetworkAlive. The library has no import library for
// MinGW, so the layer loads it by name, as the module does.
#include "win32/sensapi.h"

#include "system.h"

namespace win32 {

BOOL WINAPI IsNetworkAlive(DWORD* flags) {
  // Loaded once and kept for the life of the process.
  static const IsNetworkAliveFn isNetworkAlive = [] {
    ::HMODULE library = ::LoadLibraryA("sensapi.dll");
    return library != nullptr ? reinterpret_cast<IsNetworkAliveFn>(reinterpret_cast<void*>(
                                    ::GetProcAddress(library, "IsNetworkAlive")))
                              : nullptr;
  }();
  if (isNetworkAlive == nullptr) {
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  return isNetworkAlive(flags);
}

}  // namespace win32

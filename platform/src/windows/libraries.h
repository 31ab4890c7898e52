// Windows side of the platform layer.
// Internal to the Windows implementation: what the library front
// (libraries.cpp) offers the other files of the layer.
#pragma once

#include <string>

#include "win32/kernel.h"

namespace win32::detail {

// The system library `name` (a bare file name), from the system folder only
// (system_folder.cpp): never from the program's folder, the working folder
// or PATH. A name with a folder in it fails with ERROR_MOD_NOT_FOUND; so does
// a library the system folder does not have.
HMODULE LoadSystemLibrary(const char* name);

// `function` of the system library `library`, which stays loaded from then
// on: for the layer's own forwarders, which bind once for the process's life.
// Null with the loader's error when either is missing.
FARPROC SystemFunction(const char* library, const char* function);

// Makes GetProcAddress answer `fn` for `function` of the system library
// `library`, in place of the system's own; a null `fn` removes the override.
// Unlike the library seams of the tests, the library stays the system's.
void OverrideSystemFunction(const std::string& library, const std::string& function, FARPROC fn);

// The function GetProcAddress hands out for `function` of a system library:
// `real` itself, or a wrapper of the layer around it that keeps the count a
// test seam reads (the ICMP handles). Defined in icmp_echo.cpp.
FARPROC CountingWrapper(const char* function, FARPROC real);

}  // namespace win32::detail

// Both sides of the platform layer, Linux and Windows.
// Internal to the platform, the same on both systems: how the calls that give
// something back (CloseHandle, FreeLibrary, WSACleanup) report it to the
// release observer of the test seams (win32/test_seams.h). One definition
// serves both systems (release_observer.cpp).
#pragma once

#include "win32/kernel.h"

namespace win32::detail {

// Hands one successful release to the observer, if one is set; called after
// the layer's own locks are let go.
void ObserveRelease(const char* call, HANDLE handle, const char* library);

}  // namespace win32::detail

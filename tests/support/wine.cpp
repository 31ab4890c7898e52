/*
 * Tells the systems apart by which DLLs the platform layer can load and what they export. Each
 * answer is worked out on the first call and kept in a function-local static, so later calls load
 * nothing.
 */
#include "support/wine.h"

#include "win32/kernel.h"

namespace ndtest {

bool RunningOnWindows() {
  static const bool onWindows = [] {
    win32::HMODULE kernel32 = win32::LoadLibraryA("kernel32.dll");
    if (kernel32 == nullptr) return false;  // the Linux stand-in has none
    win32::FreeLibrary(kernel32);
    return true;
  }();
  return onWindows;
}

bool RunningUnderWine() {
  static const bool underWine = [] {
    win32::HMODULE ntdll = win32::LoadLibraryA("ntdll.dll");
    if (ntdll == nullptr) return false;  // the Linux stand-in has none
    const bool wine = win32::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    win32::FreeLibrary(ntdll);
    return wine;
  }();
  return underWine;
}

}  // namespace ndtest

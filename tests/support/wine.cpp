#include "support/wine.h"

#include "win32/kernel.h"

namespace ndtest {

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

// Windows side of the platform layer.
// Libraries of the system, from the system folder only.
//
// A bare name given to LoadLibraryA is looked for in the host program's
// folder first, then (depending on the system's settings) in the working
// folder and along PATH; none of the libraries the module loads is one that
// the system protects (the known libraries), so a file of that name planted
// in one of those folders would be loaded into the host and run with its
// rights. The names stay; where they are looked for is the system folder
// alone, for the library and for what it imports in turn.
#include <atomic>
#include <string>

#include "libraries.h"
#include "win32/system_folder_seams.h"

#include "system.h"

namespace win32 {
namespace {

// Set by the test seam, read by every load on any thread.
std::atomic<bool> searchFlagsIgnored{false};

// LoadLibraryExA knows the LOAD_LIBRARY_SEARCH_ flags where kernel32 has
// AddDllDirectory (Windows 8 on, and earlier systems with the update that
// brought both): that is the documented way to tell.
bool SearchFlagsKnown() {
  static const bool known =
      ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "AddDllDirectory") != nullptr;
  return known && !searchFlagsIgnored.load(std::memory_order_relaxed);
}

// A name with a folder in it, relative or not, is no library of the system.
bool IsBareName(const char* name) {
  for (const char* c = name; *c != '\0'; ++c)
    if (*c == '\\' || *c == '/' || *c == ':') return false;
  return *name != '\0';
}

// Where the search flags are unknown: the full path under the system
// folder, with the altered search order, which looks for the library's own
// imports in its folder first.
::HMODULE LoadByFullPath(const char* name) {
  char folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryA(folder, sizeof folder);
  if (length == 0 || length >= sizeof folder) return nullptr;  // its error stays
  const std::string path = std::string(folder, length) + "\\" + name;
  return ::LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

HMODULE detail::LoadSystemLibrary(const char* name) {
  if (!IsBareName(name)) {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return SearchFlagsKnown() ? ::LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)
                            : LoadByFullPath(name);
}

void test::raw::SetLibrarySearchFlagsUnknown(bool unknown) {
  searchFlagsIgnored.store(unknown, std::memory_order_relaxed);
}

FARPROC detail::SystemFunction(const char* library, const char* function) {
  ::HMODULE module = static_cast<::HMODULE>(LoadSystemLibrary(library));
  if (module == nullptr) return nullptr;
  auto found = reinterpret_cast<FARPROC>(::GetProcAddress(module, function));
  if (found == nullptr) {
    const DWORD error = ::GetLastError();
    ::FreeLibrary(module);
    ::SetLastError(error);
  }
  return found;
}

}  // namespace win32

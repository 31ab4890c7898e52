#include "windows/system_library.h"

#include <string>

namespace ndcli {
namespace {

// LOAD_LIBRARY_SEARCH_SYSTEM32 where the loader knows it; else (a system
// without that update, whose loader refuses the flag) the full path under
// the system folder.
HMODULE LoadFromSystemFolder(const char* library) {
  if (HMODULE module = LoadLibraryExA(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return module;
  if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
  char folder[MAX_PATH];
  const UINT length = GetSystemDirectoryA(folder, sizeof folder);
  if (length == 0 || length >= sizeof folder) return nullptr;
  return LoadLibraryExA((std::string(folder, length) + "\\" + library).c_str(), nullptr,
                        LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

FARPROC SystemFunction(const char* library, const char* function) {
  HMODULE module = LoadFromSystemFolder(library);
  return module != nullptr ? GetProcAddress(module, function) : nullptr;
}

}  // namespace ndcli

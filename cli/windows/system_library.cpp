#include "windows/system_library.h"

#include <string>

namespace ndcli {
namespace {

// LOAD_LIBRARY_SEARCH_SYSTEM32 where the loader knows it (kernel32 has
// AddDllDirectory, the documented sign, as the platform layer tells it);
// else the full path under the system folder.
HMODULE LoadFromSystemFolder(const char* library) {
  if (GetProcAddress(GetModuleHandleA("kernel32.dll"), "AddDllDirectory") != nullptr)
    return LoadLibraryExA(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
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

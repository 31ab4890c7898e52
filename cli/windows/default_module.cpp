/*
 * Names netdetect.dll in the running program's own folder, or by its bare file name when the
 * program's path cannot be had whole.
 */
#include "default_module.h"

#include <windows.h>

namespace ndcli {

std::string DefaultModulePath() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder = length > 0 && length < sizeof path ? std::string(path, length) : std::string();
  const size_t slash = folder.find_last_of("\\/");
  folder = slash == std::string::npos ? "" : folder.substr(0, slash + 1);
  return folder + "netdetect.dll";
}

}  // namespace ndcli

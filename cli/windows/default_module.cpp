#include "default_module.h"

#include <windows.h>

#include <host/windows_text.h>

namespace ndcli {
namespace {

// This program's own file, however long its path; empty when the system
// cannot tell.
std::string ProgramFile() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return ndhost::Utf8FromWide(path.substr(0, length));
    path.resize(path.size() * 2);  // cut short: try again with more room
  }
}

}  // namespace

// netdetect.dll beside netdetect.exe, by its full path. The host loads the
// module by full path in any case (a relative one is made absolute first),
// never by a bare name that the loader would look for along its search order.
std::string DefaultModulePath() {
  const std::string program = ProgramFile();
  const size_t slash = program.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) +
         "netdetect.dll";
}

}  // namespace ndcli

/*
 * Reads an environment variable through the wide API and returns it as UTF-8, with unset and empty
 * both giving no value.
 */
#include "environment.h"

#include <windows.h>

#include <host/windows_text.h>

namespace ndcli {

std::optional<std::string> EnvironmentValue(const char* name) {
  const std::wstring wide = ndhost::WideFromUtf8(name);
  const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size <= 1) return std::nullopt;  // unset (0), or empty (1: its terminating zero)
  std::wstring value(size, L'\0');
  // On success the count leaves out the terminating zero: "abc" has size 4 and is cut to 3.
  value.resize(GetEnvironmentVariableW(wide.c_str(), value.data(), size));
  if (value.empty()) return std::nullopt;
  return ndhost::Utf8FromWide(value);
}

}  // namespace ndcli

// Both sides of the platform layer, Linux and Windows.
// Internal to the platform: how LoadLibraryA and GetProcAddress read the names
// they are given, the same on both systems.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace win32::detail {

// Library names match case-insensitively: the key they are kept under.
inline std::string LibraryKey(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// A function name pointer below 64 KiB is an ordinal, not a name.
inline bool IsOrdinal(const char* name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

}  // namespace win32::detail

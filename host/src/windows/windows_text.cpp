/*
 * Converts text between UTF-8 and UTF-16, and builds wide paths that Windows accepts beyond
 * MAX_PATH.
 */
#include "host/windows_text.h"

#include <windows.h>

namespace ndhost {

std::wstring WideFromUtf8(const std::string& text) {
  // The explicit byte count leaves out the terminating zero; empty text gives length 0 and an
  // empty result.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Utf8FromWide(const std::wstring& text) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                      nullptr);
  return narrow;
}

std::wstring SystemPath(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  // On success the length excludes the zero that size counted, so length >= size means the path
  // outgrew the buffer between calls.
  if (length == 0 || length >= size) return wide;
  full.resize(length);
  // MAX_PATH (260) includes the terminating zero: 259 characters stay plain, 260 get a prefix.
  if (full.size() < MAX_PATH) return full;
  // \\server\share\... becomes \\?\UNC\server\share\...
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace ndhost

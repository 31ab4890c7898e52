#include "domain_to_ascii.h"

#include <windows.h>

#include <string>

namespace ndhost {

std::optional<std::string> DomainToAscii(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > 4096) return std::nullopt;
  const int size = static_cast<int>(utf8.size());
  const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (wide <= 0) return std::nullopt;
  std::wstring unicode(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, unicode.data(), wide);
  const int length = IdnToAscii(IDN_ALLOW_UNASSIGNED, unicode.data(), wide, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring ascii(static_cast<size_t>(length), L'\0');
  if (IdnToAscii(IDN_ALLOW_UNASSIGNED, unicode.data(), wide, ascii.data(), length) != length) return std::nullopt;
  std::string result;
  for (wchar_t c : ascii) {
    if (c > 0x7F) return std::nullopt;
    result += c >= L'A' && c <= L'Z' ? static_cast<char>(c - L'A' + L'a') : static_cast<char>(c);
  }
  return result;
}

}  // namespace ndhost

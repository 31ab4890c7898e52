#include "domain_to_ascii.h"

#include <idn2.h>

#include <memory>

namespace ndhost {

std::optional<std::string> DomainToAscii(std::string_view utf8) {
  // The library reads a C string: a name holding a zero byte is refused by
  // the caller's check of forbidden characters either way.
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string input(utf8);
  char* output = nullptr;
  if (idn2_to_ascii_8z(input.c_str(), &output, IDN2_NONTRANSITIONAL) != IDN2_OK) return std::nullopt;
  const std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
  return std::string(output);
}

}  // namespace ndhost

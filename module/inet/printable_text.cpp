/*
 * Escapes bytes one by one into a string of printable ASCII.
 */
#include "inet/printable_text.h"

std::string PrintableText(const char* bytes, size_t length) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte >= 0x20 && byte <= 0x7E) {
      text += static_cast<char>(byte);
    } else {
      text += "\\x";
      // High four bits first: byte 0x9C gives indexes 9 and 12, so \x9C.
      text += kHex[byte >> 4];
      text += kHex[byte & 0x0F];
    }
  }
  return text;
}

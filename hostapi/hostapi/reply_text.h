// The reply bytes in the module's kReceived trace: its value is the bytes the
// module peeked, made printable (0x20..0x7E stand for themselves but the
// backslash, written "\\"; every other byte, a zero byte too, is "\xNN" with
// two upper-case hex digits). The host reads the bytes back from that text.
#pragma once

#include <string>
#include <string_view>

namespace hostapi {

namespace reply_text_detail {
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace reply_text_detail

// The bytes a kReceived value stands for. A sequence that is not one of the
// two escapes is kept as it stands.
inline std::string ReadReplyText(std::string_view text) {
  using reply_text_detail::HexDigit;
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\';
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && HexDigit(text[i + 2]) >= 0 &&
               HexDigit(text[i + 3]) >= 0) {
      bytes += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
      i += 3;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

}  // namespace hostapi

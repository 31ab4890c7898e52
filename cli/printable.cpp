#include "printable.h"

#include <host/text.h>

namespace ndcli {

namespace {

// The length of the well-formed UTF-8 sequence of a printable character
// at `at`, 0 when there is none. An ill-formed one decodes as U+FFFD, which
// itself is written EF BF BD.
size_t Utf8Printable(std::string_view text, size_t at) {
  size_t next = at;
  const char32_t c = ndhost::DecodeUtf8(text, next);
  const size_t length = next - at;
  if (c == 0xFFFD && text.substr(at, length) != "\xEF\xBF\xBD") return 0;
  if (c < 0xA0) return 0;  // C0 and C1 controls
  return length;
}

}  // namespace

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte <= 0x7E) {
      out += text[i++];
      continue;
    }
    if (const size_t length = byte >= 0x80 ? Utf8Printable(text, i) : 0; length != 0) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
    ++i;
  }
  return out;
}

std::string PrintableShort(std::string_view text, size_t limit) {
  std::string out = Printable(text);
  if (out.size() <= limit) return out;
  size_t cut = limit;
  // Never inside a UTF-8 sequence or an escape.
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  const size_t escape = out.rfind("\\x", cut);
  if (escape != std::string::npos && escape + 4 > cut) cut = escape;
  return out.substr(0, cut) + "...";
}

void PrintLine(std::FILE* stream, std::string_view line) {
  const std::string text = Printable(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stream);
}

std::string JsonText(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace ndcli

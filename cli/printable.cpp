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

// Appends the printable form of the character at `at` (one byte, or one
// UTF-8 sequence) and moves past it.
void AppendPrintable(std::string_view text, size_t& at, std::string& out, bool escapeBackslash = true) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte == '\\' && escapeBackslash) {
    out += "\\\\";
    ++at;
    return;
  }
  if (byte >= 0x20 && byte <= 0x7E) {
    out += text[at++];
    return;
  }
  if (const size_t length = byte >= 0x80 ? Utf8Printable(text, at) : 0; length != 0) {
    out.append(text.substr(at, length));
    at += length;
    return;
  }
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
  ++at;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) AppendPrintable(text, i, out);
  return out;
}

std::string PrintableShort(std::string_view text, size_t limit) {
  std::string whole = Printable(text);
  if (whole.size() <= limit) return whole;
  // Whole characters and escapes only, "..." included in the limit.
  const size_t room = limit > 3 ? limit - 3 : 0;
  std::string out;
  std::string piece;
  for (size_t i = 0; i < text.size();) {
    piece.clear();
    AppendPrintable(text, i, piece);
    if (out.size() + piece.size() > room) break;
    out += piece;
  }
  return out + "...";
}

std::string PrintableLine(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size();) AppendPrintable(line, i, out, false);
  return out;
}

std::string Quoted(std::string_view text) { return "'" + PrintableShort(text, 80) + "'"; }

void PrintLine(std::FILE* stream, std::string_view line) {
  const std::string text = PrintableLine(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stream);
}

std::string JsonText(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace ndcli

#include "host/text.h"

#include <cstring>

#include <hostapi/errors.h>
#include <hostapi/host.h>

namespace ndhost {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr hostapi::tDWORD kCodePageUtf8 = 65001;

// Writes the UTF-8 form of `c` at `out` and moves `out` past it: at most four
// bytes, three below U+10000.
void PutUtf8(char*& out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
}

uint16_t UnitAt(const uint16_t* units, size_t i) {
  // The source need not be aligned; read it byte-wise, little-endian.
  const auto* bytes = reinterpret_cast<const unsigned char*>(units) + 2 * i;
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace

char32_t DecodeUtf8(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  int more;
  char32_t c;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return kReplacement;
  }
  for (int k = 0; k < more; ++k) {
    if (i >= text.size()) return kReplacement;
    const unsigned char b = byte(i);
    if (k == 0 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return kReplacement;
    c = (c << 6) | (b & 0x3F);
    ++i;
  }
  return c;
}

// Both conversions write into a string sized once for the longest result and
// cut it to what was written: no growth, no per-character append.

std::string Utf16ToUtf8(const uint16_t* units, size_t bytes) {
  const size_t count = bytes / 2;
  // Three bytes at most per unit (a pair's four bytes come from two units),
  // and three for U+FFFD in place of half a unit.
  std::string out(3 * count + 3, '\0');
  char* end = out.data();
  for (size_t i = 0; i < count; ++i) {
    const uint16_t u = UnitAt(units, i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      const uint16_t next = UnitAt(units, i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        PutUtf8(end, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    PutUtf8(end, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  if (bytes % 2 != 0) PutUtf8(end, kReplacement);  // half a code unit
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  // One unit at most per byte: a four-byte sequence gives two units.
  std::u16string out(text.size(), u'\0');
  char16_t* end = out.data();
  for (size_t i = 0; i < text.size();) {
    const char32_t c = DecodeUtf8(text, i);
    if (c >= 0x10000) {
      *end++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      *end++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      *end++ = static_cast<char16_t>(c);
    }
  }
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

hostapi::tERROR ConvertToBuffer(char* buffer, hostapi::tDWORD bufferSize, const uint16_t* source,
                                hostapi::tDWORD sourceBytes, hostapi::tDWORD* length) {
  if (source == nullptr && sourceBytes != 0) return hostapi::errPARAMETER_INVALID;
  if (buffer == nullptr && bufferSize != 0) return hostapi::errPARAMETER_INVALID;
  const std::string text = Utf16ToUtf8(source, sourceBytes);
  const size_t needed = text.size() + 1;
  if (length != nullptr) *length = static_cast<hostapi::tDWORD>(needed);
  if (needed > bufferSize) return hostapi::errBUFFER_TOO_SMALL;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return hostapi::errOK;
}

bool IsHost8BitCodePage(hostapi::tDWORD codePage) {
  return codePage == hostapi::kCodePageHost8Bit || codePage == kCodePageUtf8;
}

}  // namespace ndhost

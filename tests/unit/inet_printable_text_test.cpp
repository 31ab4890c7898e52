// Peer bytes made printable for the reply trace: what stays, what is
// escaped, that the escaping can be read back, and its bound.
#include <string>

#include <gtest/gtest.h>

#include <hostapi/reply_text.h>

#include "inet/printable_text.h"

namespace {

std::string Printable(const std::string& bytes) {
  return PrintableText(bytes.data(), bytes.size());
}

TEST(PrintableText, KeepsPrintableAsciiAndEscapesEveryOtherByte) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"HTTP/1.0 200 OK", "HTTP/1.0 200 OK"},
      {"%s%n%x%p \"quoted\" ~", "%s%n%x%p \"quoted\" ~"},  // directives are plain text here
      {"HTTP/1.0 200 OK\r\n\r\n", "HTTP/1.0 200 OK\\x0D\\x0A\\x0D\\x0A"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x01\x1B[31m\x7F", "\\x01\\x1B[31m\\x7F"},
      {"\x80\xFF h\xC3\xA9", "\\x80\\xFF h\\xC3\\xA9"},
      {"back\\slash \\x41", "back\\\\slash \\\\x41"},  // a literal "\x41" is not an escape
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.bytes), c.text) << c.text;
}

TEST(PrintableText, EveryByteValueMapsToPrintableTextWithinTheBound) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string text = Printable(all);
  for (char c : text) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << int(c);

  // The worst reply the probe peeks (1023 bytes, none printable) stays
  // within four bytes per byte.
  const std::string worst(1023, '\x01');
  EXPECT_EQ(Printable(worst).size(), kPrintableBytesPerByte * worst.size());
  EXPECT_LE(text.size(), kPrintableBytesPerByte * all.size());
}

// The host reads the module's reply trace back into the bytes it peeked:
// the two sides of one format.
TEST(PrintableText, TheHostReadsEveryByteBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (const std::string& bytes : {all, std::string("back\\slash \\x41 \\"), std::string("HTTP/1.1 302\r\n")}) {
    EXPECT_EQ(hostapi::ReadReplyText(Printable(bytes)), bytes);
  }
}

}  // namespace

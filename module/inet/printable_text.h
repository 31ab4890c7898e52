// Bytes from outside (a server's reply) made fit to be traced as one line of
// plain text.
#pragma once

#include <cstddef>
#include <string>

// At most this many bytes of output for each byte of input ("\xNN").
inline constexpr size_t kPrintableBytesPerByte = 4;

// `length` bytes of `bytes` (zero bytes included) as printable ASCII:
// 0x20..0x7E stand for themselves except the backslash, which becomes "\\";
// every other byte (control characters, DEL, bytes of 0x80 and above)
// becomes "\xNN" with two upper-case hex digits. The result is therefore
// never longer than kPrintableBytesPerByte * length, and reading it back is
// unambiguous.
std::string PrintableText(const char* bytes, size_t length);

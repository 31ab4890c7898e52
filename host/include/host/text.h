// Text conversions between the module's UTF-16LE host strings and the
// host's 8-bit text, which is UTF-8 here.
//
// Ill-formed input never fails a conversion: an unpaired surrogate, a stray
// odd byte of UTF-16 input, and every maximal ill-formed UTF-8 subsequence
// each become U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <hostapi/abi.h>

namespace ndhost {

// UTF-16LE code units (given as bytes, which need not be even) to UTF-8.
std::string Utf16ToUtf8(const uint16_t* units, size_t bytes);
std::u16string Utf8ToUtf16(std::string_view text);

// StringToBuffer's work: converts `sourceBytes` bytes of UTF-16LE to UTF-8
// in `buffer` and always writes a terminating zero byte, which *length counts.
// When the buffer is too small nothing is written, *length is the size needed
// (zero byte included) and the answer is errBUFFER_TOO_SMALL.
hostapi::tERROR ConvertToBuffer(char* buffer, hostapi::tDWORD bufferSize,
                                const uint16_t* source, hostapi::tDWORD sourceBytes,
                                hostapi::tDWORD* length);

// Decodes the UTF-8 sequence at text[i] and moves i past it. An ill-formed
// sequence gives U+FFFD and moves past its maximal valid prefix (at least
// one byte), the usual practice for replacement.
char32_t DecodeUtf8(std::string_view text, size_t& i);

// Code pages this host accepts for 8-bit text: -12 (its own) and 65001.
bool IsHost8BitCodePage(hostapi::tDWORD codePage);

}  // namespace ndhost

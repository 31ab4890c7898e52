// StringToBuffer and BufferToString as the module calls them: lengths with
// the terminating zero, too-small buffers, ill-formed text in both directions.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/errors.h>
#include <hostapi/host.h>
#include <hostapi/records.h>

#include "host/host.h"

namespace {

using namespace hostapi;

// Passes the three parts of the id to the root's import resolver and casts the untyped slot to Fn.
// Nothing compares Fn with the id, so a wrong pair would compile and then call the function with
// the wrong signature.
template <typename Fn>
Fn Resolve(ndhost::Host& host, tImportId id) {
  tFn slot = nullptr;
  EXPECT_EQ(Slot<tResolveImport>(host.root(), kRootResolveImport)(host.root(), &slot, id.pluginId,
                                                                     id.functionId, id.last),
            errOK);
  return reinterpret_cast<Fn>(slot);
}

struct Converted {
  tERROR code;
  // The value the host wrote to its out parameter. When the buffer was too small it is larger than
  // the size of bytes, so it must not be used to index them unchecked.
  tDWORD length;
  std::string bytes;  // the whole buffer
};

Converted ToBuffer(ndhost::Host& host, const std::u16string& text, tDWORD bufferSize) {
  auto convert = Resolve<tStringToBuffer>(host, kImportStringToBuffer);
  // The fill byte and the odd start value of length are marks: where they survive the call, the
  // host has written nothing.
  std::string buffer(bufferSize, '\x7F');
  tDWORD length = 0xEEEE;
  // Both sizes are in bytes, so the UTF-16 units are doubled: u"abc" goes in as 6 bytes and comes
  // out as 4, its zero included.
  tERROR code = convert(buffer.data(), bufferSize, kCodePageHost8Bit,
                        reinterpret_cast<const uint16_t*>(text.data()), tDWORD(text.size() * 2),
                        kCodePageUtf16, kStringToBufferFlags, &length);
  return {code, length, buffer};
}

TEST(HostStringToBuffer, WritesAndCountsTheTerminatingZero) {
  ndhost::Host host;
  const Converted fits = ToBuffer(host, u"abc", 4);
  EXPECT_EQ(fits.code, errOK);
  EXPECT_EQ(fits.length, 4u);
  EXPECT_EQ(fits.bytes, std::string("abc\0", 4));

  // Even an empty text needs a byte for its zero, so a buffer of 1 is just large enough.
  const Converted empty = ToBuffer(host, u"", 1);
  EXPECT_EQ(empty.code, errOK);
  EXPECT_EQ(empty.length, 1u);
  EXPECT_EQ(empty.bytes[0], '\0');
}

TEST(HostStringToBuffer, TooSmallNamesTheSizeNeededAndWritesNothing) {
  ndhost::Host host;
  const Converted small = ToBuffer(host, u"abc", 3);  // no room for the zero
  EXPECT_EQ(small.code, errBUFFER_TOO_SMALL);
  EXPECT_EQ(small.length, 4u);
  EXPECT_EQ(small.bytes, "\x7F\x7F\x7F");
  // The sum is 2 + 1 + 2 bytes and the zero, which gives the 6 expected. The buffer has size 0,
  // but data() of an empty std::string is still not null, so this asks for the size with a valid
  // pointer.
  const Converted none = ToBuffer(host, u"\u00E9t\u00E9", 0);  // two 2-byte characters
  EXPECT_EQ(none.code, errBUFFER_TOO_SMALL);
  EXPECT_EQ(none.length, 6u);
  const std::u16string text(300, u'x');
  EXPECT_EQ(ToBuffer(host, text, 256).length, 301u);
}

TEST(HostStringToBuffer, SurrogatesPairedAndUnpaired) {
  ndhost::Host host;
  struct Case {
    std::u16string text;
    std::string utf8;
  };
  // Each unit without its partner becomes U+FFFD, which takes three bytes in UTF-8. The reversed
  // pair therefore gives two of them and a length of 6 + 1 = 7, and the 'a' after a lone high
  // surrogate must not be swallowed.
  const Case cases[] = {
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string{char16_t(0xD83D)}, "\xEF\xBF\xBD"},                  // lone high at the end
      {std::u16string{char16_t(0xD83D), u'a'}, "\xEF\xBF\xBD" "a"},        // high then no low
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed
      {u"\u20AC", "\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    const Converted r = ToBuffer(host, c.text, 16);
    EXPECT_EQ(r.code, errOK);
    EXPECT_EQ(r.length, c.utf8.size() + 1);
    EXPECT_EQ(r.bytes.substr(0, r.length), c.utf8 + std::string(1, '\0'));
  }
}

TEST(HostStringToBuffer, OddByteCountAndBadArguments) {
  ndhost::Host host;
  auto convert = Resolve<tStringToBuffer>(host, kImportStringToBuffer);
  const uint16_t text[] = {u'a', u'b'};
  char buffer[8];
  tDWORD length = 0;
  // The 3 is a byte count: all of u'a' and half of u'b'.
  EXPECT_EQ(convert(buffer, sizeof buffer, kCodePageHost8Bit, text, 3, kCodePageUtf16, 0, &length), errOK);
  EXPECT_STREQ(buffer, "a\xEF\xBF\xBD");  // the half unit is replaced, never read past
  // From here on each call spoils one argument: a null text with a size, a null buffer with a
  // size, and a target code page the host does not convert to.
  EXPECT_EQ(convert(buffer, sizeof buffer, kCodePageHost8Bit, nullptr, 2, kCodePageUtf16, 0, &length),
            errPARAMETER_INVALID);
  EXPECT_EQ(convert(nullptr, 8, kCodePageHost8Bit, text, 4, kCodePageUtf16, 0, &length), errPARAMETER_INVALID);
  EXPECT_EQ(convert(buffer, sizeof buffer, 1252, text, 4, kCodePageUtf16, 0, &length), errNOT_SUPPORTED);
}

// A byte count of 0 means that the text runs to its terminating zero. Start and count name the
// characters of the existing string to replace, by default all of them, so the string must hold
// zeros or an earlier valid value.
tERROR FromText(ndhost::Host& host, tHostString& string, const char* text, tDWORD bytes,
                tDWORD start = 0, tDWORD count = kWholeString) {
  auto convert = Resolve<tBufferToString>(host, kImportBufferToString);
  return convert(&string, start, count, text, bytes, kCodePageHost8Bit);
}

TEST(HostBufferToString, FillsAZeroTerminatedStringOnTheHostHeap) {
  ndhost::Host host;
  tHostString s{};
  ASSERT_EQ(FromText(host, s, "http://a.example/", 0), errOK);
  // The length leaves out the terminating zero, unlike the length StringToBuffer reports. The zero
  // is there all the same, one place after the last character.
  EXPECT_EQ(s.length, 17u);
  EXPECT_GE(s.capacity, s.length);
  EXPECT_EQ(s.text[s.length], 0);
  EXPECT_TRUE(host.heap().Owns(s.text));
  EXPECT_EQ(host.ReadString(s), "http://a.example/");

  ASSERT_EQ(FromText(host, s, "abcdef", 3), errOK);  // a byte count stops early
  EXPECT_EQ(host.ReadString(s), "abc");
  ASSERT_EQ(FromText(host, s, "XY", 0, 1, 1), errOK);  // replaces one character at 1
  EXPECT_EQ(host.ReadString(s), "aXYc");
  // The string has four characters. Start 5 lies past the end, and start 2 with count 3 would end
  // at 5, so both are refused and the text stays as it was.
  EXPECT_EQ(FromText(host, s, "z", 0, 5), errSTRING_RANGE);
  EXPECT_EQ(FromText(host, s, "z", 0, 2, 3), errSTRING_RANGE);
  EXPECT_EQ(host.ReadString(s), "aXYc");
  host.ReleaseString(s);
  EXPECT_EQ(host.heap().Stats().blocksOutstanding, 0u);
}

TEST(HostBufferToString, IllFormedUtf8BecomesReplacementCharacters) {
  ndhost::Host host;
  struct Case {
    const char* text;
    std::u16string want;
  };
  // An unfinished but valid beginning such as E2 82 is replaced as a whole by one U+FFFD. In ED A0
  // 80 the sequence already breaks after ED, because A0 may not follow it, so each of the three
  // bytes gets its own.
  const Case cases[] = {
      {"a\xC0\x80z", u"a\uFFFD\uFFFDz"},         // overlong lead, stray continuation
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},   // encoded surrogate
      {"\xE2\x82", u"\uFFFD"},                   // truncated at the end
      {"\xE2\x82z", u"\uFFFDz"},
      {"\xF5\x80", u"\uFFFD\uFFFD"},             // beyond U+10FFFF
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xC3\xA9", u"\u00E9"},
  };
  for (const Case& c : cases) {
    tHostString s{};
    ASSERT_EQ(FromText(host, s, c.text, 0), errOK);
    // Compares the UTF-16 units directly, so the result does not depend on a second conversion
    // back to 8-bit text.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(s.text), s.length), c.want) << c.text;
    host.ReleaseString(s);
  }
}

TEST(HostBufferToString, RefusedHeapLeavesTheStringUnchanged) {
  ndhost::Host host;
  tHostString s{};
  ASSERT_EQ(FromText(host, s, "ab", 0), errOK);
  // Requests are refused from here until AcceptAll, so the later success with "a" shows that a
  // text which fits asks the heap for nothing.
  host.heap().RefuseFrom(1);
  EXPECT_EQ(FromText(host, s, "longer text", 0), errNO_ROOM);
  EXPECT_EQ(host.ReadString(s), "ab");
  EXPECT_EQ(FromText(host, s, "a", 0), errOK);  // fits the block it has
  EXPECT_EQ(host.ReadString(s), "a");
  host.heap().AcceptAll();
  host.ReleaseString(s);
}

}  // namespace

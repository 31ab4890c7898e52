// Host strings both ways and string vectors between each other, with any
// UTF-16 (lone surrogates included), any UTF-8, any start, count and buffer
// size, and host heap refusals at any moment. The module's strings run
// against a host stand-in whose root object is the module's root; after
// each input no host-heap block is left and none was freed twice.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <host/host.h>
#include <host/host_strings.h>
#include <host/text.h>
#include <hostapi/errors.h>
#include <hostapi/host.h>

#include "fuzz_check.h"
#include "hostcalls/module_state.h"
#include "hosttypes/char_buff.h"
#include "hosttypes/host_string.h"
#include "hosttypes/host_string_vector.h"

namespace {

using hostapi::tDWORD;
using hostapi::tERROR;

constexpr size_t kMaxUnits = 300;  // beyond the 256 bytes of a cCharBuff<256>
// Most texts are short: surrogates, odd lengths, starts, counts and refusals
// show in a text of any length, and every instrumented comparison of a
// conversion runs once per unit. One text in sixteen may be long enough to
// pass the buffer's 256 bytes.
constexpr size_t kShortUnits = 32;
constexpr uint8_t kLongOneIn = 16;
// Assigns between the vectors per input: enough for chains (a copy of a copy,
// a refusal after a success); more only repeats them, slower.
constexpr int kMaxVectorAssigns = 4;
constexpr tDWORD kErrStringRange = 0x80064001;
constexpr tDWORD kErrNoRoom = 0x80000041;

ndhost::Host* g_host = nullptr;

size_t TextLength(FuzzedDataProvider& in) {
  const bool isLong = in.ConsumeIntegralInRange<uint8_t>(1, kLongOneIn) == 1;
  return in.ConsumeIntegralInRange<size_t>(0, isLong ? kMaxUnits : kShortUnits);
}

// Three bytes a unit, taken in one piece: whether it is ASCII, then its
// value. Mostly ASCII, so that strings and texts are often equal; every unit
// possible. Units beyond the end of the input are zero.
std::u16string Units(FuzzedDataProvider& in, size_t count) {
  uint8_t raw[3 * kMaxUnits];
  const size_t taken = in.ConsumeData(raw, 3 * count);
  char16_t units[kMaxUnits] = {};
  for (size_t i = 0; i + 3 <= taken; i += 3) {
    const auto value = static_cast<char16_t>(raw[i + 1] | raw[i + 2] << 8);
    units[i / 3] = (raw[i] & 1) != 0 ? static_cast<char16_t>(0x20 + value % 95) : value;
  }
  return {units, count};
}

// Equal texts, compared by memcmp: the library's comparison of UTF-16
// strings is a loop of instrumented comparisons, one per unit.
bool Same(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), 2 * a.size()) == 0);
}

// The string's units where they lie on the host heap: valid until the string
// changes.
std::u16string_view UnitsOf(const cHostString& s) {
  return {reinterpret_cast<const char16_t*>(s.Text()), s.Length()};
}

std::vector<std::u16string> UnitsOf(const cHostStringVector& v) {
  std::vector<std::u16string> items;
  for (tDWORD i = 0; i < v.Count(); ++i) items.emplace_back(UnitsOf(v[i]));
  return items;
}

bool Holds(const cHostStringVector& v, const std::vector<std::u16string>& items) {
  if (v.Count() != items.size()) return false;
  for (tDWORD i = 0; i < v.Count(); ++i) {
    if (!Same(UnitsOf(v[i]), items[i])) return false;
  }
  return true;
}

void Set(cHostString& s, std::u16string_view units) {
  FUZZ_CHECK(ndhost::ReplaceInHostString(g_host->heap(), *s.Raw(), 0, hostapi::kWholeString,
                                         units) >= 0);
}

std::string Utf8(std::u16string_view units) {
  return ndhost::Utf16ToUtf8(reinterpret_cast<const uint16_t*>(units.data()), units.size() * 2);
}

bool IsSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// The UTF-8 form of `units`, checked: UTF-16 to UTF-8 and back keeps every
// unit but a lone surrogate, which becomes U+FFFD, and UTF-8 that came from
// UTF-16 comes back unchanged.
std::string CheckedUtf8(const std::u16string& units) {
  std::string utf8 = Utf8(units);
  const std::u16string back = ndhost::Utf8ToUtf16(utf8);
  FUZZ_CHECK(back.size() == units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const bool paired = i + 1 < units.size() && units[i] >= 0xD800 && units[i] <= 0xDBFF &&
                        units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
    if (paired) {
      FUZZ_CHECK(back[i] == units[i] && back[i + 1] == units[i + 1]);
      ++i;
    } else {
      FUZZ_CHECK(back[i] == (IsSurrogate(units[i]) ? u'\xFFFD' : units[i]));
    }
  }
  FUZZ_CHECK(Utf8(back) == utf8);
  return utf8;
}

// Any bytes as UTF-8: well-formed UTF-16, and back to the same bytes when
// nothing had to be replaced.
void CheckUtf8RoundTrip(const std::string& bytes) {
  const std::u16string units = ndhost::Utf8ToUtf16(bytes);
  const std::string again = Utf8(units);
  FUZZ_CHECK(Same(ndhost::Utf8ToUtf16(again), units));  // no lone surrogate in it
  if (units.find(u'\xFFFD') == std::u16string::npos) FUZZ_CHECK(again == bytes);
}

// StringToBuffer's work into a buffer of exactly `size` bytes, odd source
// lengths included: half a unit at the end becomes U+FFFD.
void CheckConvertToBuffer(const std::u16string& units, const std::string& utf8, size_t oddByte,
                          tDWORD size) {
  const tDWORD sourceBytes = static_cast<tDWORD>(units.size() * 2 + oddByte);
  std::vector<uint8_t> source(sourceBytes);
  if (!units.empty()) std::memcpy(source.data(), units.data(), units.size() * 2);
  const std::string expected = oddByte != 0 ? utf8 + "\xEF\xBF\xBD" : utf8;
  auto buffer = std::make_unique<char[]>(size);
  tDWORD length = 0;
  const tERROR r = ndhost::ConvertToBuffer(buffer.get(), size,
                                           reinterpret_cast<const uint16_t*>(source.data()),
                                           sourceBytes, &length);
  FUZZ_CHECK(length == expected.size() + 1);
  if (size < length) {
    FUZZ_CHECK(r == hostapi::errBUFFER_TOO_SMALL);
    return;
  }
  FUZZ_CHECK(r == hostapi::errOK);
  FUZZ_CHECK(std::memcmp(buffer.get(), expected.c_str(), length) == 0);
}

// ToChars of the module's string into a destination of exactly `size` bytes.
void CheckToChars(const cHostString& s, FuzzedDataProvider& in) {
  const tDWORD length = s.Length();
  const tDWORD start = in.ConsumeIntegralInRange<tDWORD>(0, length + 2);
  const tDWORD count = in.ConsumeBool() ? hostapi::kWholeString
                                        : in.ConsumeIntegralInRange<tDWORD>(0, length + 2);
  const tDWORD size = in.ConsumeIntegralInRange<tDWORD>(1, 3 * length + 4);
  auto destination = std::make_unique<char[]>(size);
  tDWORD needed = 0;
  const tERROR r =
      s.ToChars(destination.get(), size, hostapi::kCodePageHost8Bit, start, count, &needed);
  const tDWORD effective = count == hostapi::kWholeString && start <= length ? length - start : count;
  if (start > length || effective > length - start) {
    FUZZ_CHECK(static_cast<tDWORD>(r) == kErrStringRange);
    return;
  }
  const std::string expected = Utf8(UnitsOf(s).substr(start, effective));
  FUZZ_CHECK(needed == expected.size() + 1);
  if (size < needed) {
    FUZZ_CHECK(r == hostapi::errBUFFER_TOO_SMALL);
    return;
  }
  FUZZ_CHECK(r == hostapi::errOK);
  FUZZ_CHECK(std::memcmp(destination.get(), expected.c_str(), needed) == 0);
}

// The 8-bit form (`expected`) in a cCharBuff<256>, with the heap refusing the
// block a long text needs, or not.
void CheckCharBuff(const cHostString& s, const std::string& expected, FuzzedDataProvider& in) {
  const bool refuse = in.ConsumeBool();
  if (refuse) g_host->heap().RefuseNth(1);
  {
    const cCharBuff<256> buffer = s.ToCharBuff(hostapi::kCodePageHost8Bit);
    g_host->heap().AcceptAll();
    FUZZ_CHECK(buffer.Text() != nullptr);
    if (!refuse || expected.size() < 256) {
      FUZZ_CHECK(std::memcmp(buffer.Text(), expected.c_str(), expected.size() + 1) == 0);
      FUZZ_CHECK(buffer.m_nUsed == expected.size() + 1);
    } else {
      FUZZ_CHECK(buffer.Text()[0] == '\0');
    }
  }
  // AssignFrom a later start into a buffer that already holds a text.
  cCharBuff<256> buffer(s, hostapi::kCodePageHost8Bit);
  const tDWORD start = in.ConsumeIntegralInRange<tDWORD>(0, s.Length() + 1);
  const tERROR r = buffer.AssignFrom(s, hostapi::kCodePageHost8Bit, start);
  FUZZ_CHECK(buffer.Text() != nullptr);
  if (start > s.Length()) {
    FUZZ_CHECK(static_cast<tDWORD>(r) == kErrStringRange);
  } else {
    const std::string tail = Utf8(UnitsOf(s).substr(start));
    FUZZ_CHECK(r == hostapi::errOK);
    FUZZ_CHECK(std::memcmp(buffer.Text(), tail.c_str(), tail.size() + 1) == 0);
  }
}

// AssignSub of the module's string, with a refusal or not.
void CheckAssignSub(const cHostString& source, FuzzedDataProvider& in) {
  cHostString target;
  Set(target, Units(in, TextLength(in)));
  const std::u16string before(UnitsOf(target));
  const std::u16string_view units = UnitsOf(source);
  const tDWORD length = source.Length();
  const tDWORD start = in.ConsumeIntegralInRange<tDWORD>(0, length + 1);
  const tDWORD count = in.ConsumeBool() ? hostapi::kWholeString
                                        : in.ConsumeIntegralInRange<tDWORD>(0, length + 1);
  const bool refuse = in.ConsumeBool();
  if (refuse) g_host->heap().RefuseNth(1);
  const tERROR r = target.AssignSub(source, start, count);
  g_host->heap().AcceptAll();
  const tDWORD effective = count == hostapi::kWholeString && start <= length ? length - start : count;
  if (start > length || effective > length - start) {
    FUZZ_CHECK(static_cast<tDWORD>(r) == kErrStringRange);
    FUZZ_CHECK(Same(UnitsOf(target), before));
  } else if (static_cast<tDWORD>(r) == kErrNoRoom) {
    FUZZ_CHECK(refuse);
    FUZZ_CHECK(Same(UnitsOf(target), before));
  } else {
    FUZZ_CHECK(r == hostapi::errOK);
    FUZZ_CHECK(Same(UnitsOf(target), units.substr(start, effective)));
    FUZZ_CHECK(target.Text()[target.Length()] == 0);
  }
}

void Fill(cHostStringVector& v, FuzzedDataProvider& in) {
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 8);
  std::vector<std::string> texts(count);
  FUZZ_CHECK(g_host->AssignUrls(*v.Raw(), texts) >= 0);
  for (size_t i = 0; i < count; ++i)
    Set(v[static_cast<tDWORD>(i)], Units(in, in.ConsumeIntegralInRange<size_t>(0, kShortUnits)));
}

// Assign between vectors (itself included), with the n-th heap request
// refused or not: a copy, or on refusal what the module's rules allow.
void CheckVectorAssign(std::vector<cHostStringVector>& vectors, FuzzedDataProvider& in) {
  cHostStringVector& destination = vectors[in.ConsumeIntegralInRange<size_t>(0, vectors.size() - 1)];
  const cHostStringVector& source = vectors[in.ConsumeIntegralInRange<size_t>(0, vectors.size() - 1)];
  const std::vector<std::u16string> before = UnitsOf(destination), wanted = UnitsOf(source);
  const uint64_t refuse = in.ConsumeIntegralInRange<uint64_t>(0, 10);
  if (refuse != 0) g_host->heap().RefuseNth(refuse);
  const uint64_t refusedBefore = g_host->heap().Stats().refused;
  const tERROR r = destination.Assign(source);
  const bool refused = g_host->heap().Stats().refused != refusedBefore;
  g_host->heap().AcceptAll();
  FUZZ_CHECK(Holds(source, wanted) || &source == &destination);
  if (r < 0) {
    FUZZ_CHECK(refused);
    FUZZ_CHECK(Holds(destination, before));
    return;
  }
  FUZZ_CHECK(r == hostapi::errOK);
  FUZZ_CHECK(destination.Count() == wanted.size());
  for (tDWORD i = 0; i < destination.Count(); ++i) {
    const std::u16string_view after = UnitsOf(destination[i]);
    if (Same(after, wanted[i])) continue;
    FUZZ_CHECK(refused);
    FUZZ_CHECK(i < before.size() ? Same(after, before[i]) : after.empty());
  }
}

// The host's conversions both ways and into a buffer.
void CheckConversions(FuzzedDataProvider& in) {
  const std::u16string units = Units(in, TextLength(in));
  const std::string utf8 = CheckedUtf8(units);
  CheckUtf8RoundTrip(in.ConsumeRandomLengthString(TextLength(in)));
  CheckConvertToBuffer(units, utf8, in.ConsumeIntegralInRange<size_t>(0, 1),
                       in.ConsumeIntegralInRange<tDWORD>(0, static_cast<tDWORD>(3 * units.size() + 4)));
}

// The module's string: its 8-bit forms and a part of it assigned to another.
void CheckHostString(FuzzedDataProvider& in) {
  const std::u16string units = Units(in, TextLength(in));
  cHostString s;
  Set(s, units);
  FUZZ_CHECK(Same(UnitsOf(s), units));
  CheckToChars(s, in);
  CheckCharBuff(s, Utf8(units), in);
  CheckAssignSub(s, in);
}

void CheckVectors(FuzzedDataProvider& in) {
  std::vector<cHostStringVector> vectors(3);
  for (cHostStringVector& v : vectors) Fill(v, in);
  for (int i = 0; i < kMaxVectorAssigns && in.remaining_bytes() > 0; ++i)
    CheckVectorAssign(vectors, in);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_host = new ndhost::Host();  // lives as long as the process
  SetRootObject(g_host->root());
  return 0;
}

// One piece per input: the pieces share nothing but the host, whose heap
// must be empty after each of them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: CheckConversions(in); break;
    case 1: CheckHostString(in); break;
    default: CheckVectors(in); break;
  }
  const ndhost::HeapStats stats = g_host->heap().Stats();
  FUZZ_CHECK(stats.blocksOutstanding == 0);
  FUZZ_CHECK(stats.invalidReleases == 0);
  return 0;
}

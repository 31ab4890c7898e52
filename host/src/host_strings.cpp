/*
 * Edits, copies and reads the host's UTF-16 strings and vectors of them, whose blocks all come
 * from the Heap passed in. String changes end in ReplaceInHostString, and vector changes in
 * AssignUnits, which fills a new vector through it. Both do everything that can fail before they
 * let go of the old content. A string or vector of all zeros is the empty value and owns no block.
 */
#include "host/host_strings.h"

#include <cstring>

#include <hostapi/errors.h>
#include <hostapi/host.h>

#include "host/text.h"

namespace ndhost {

using hostapi::tDWORD;
using hostapi::tERROR;
using hostapi::tHostString;
using hostapi::tHostStringVector;

namespace {

constexpr tDWORD kElementBytes = sizeof(tHostString);

// Counts from usedBytes, not allocatedBytes, so elements not yet filled are left out.
size_t ElementCount(const tHostStringVector& vector) { return vector.usedBytes / kElementBytes; }

std::u16string UnitsOf(const tHostString& string) {
  if (string.text == nullptr) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(string.text), string.length);
}

// Builds the whole new vector first, so a failure leaves `vector` unchanged.
tERROR AssignUnits(Heap& heap, tHostStringVector& vector, const std::vector<std::u16string>& items) {
  tHostStringVector built{};
  if (!items.empty()) {
    // The heap returns zeroed memory, so each element starts as a valid empty string that
    // ReplaceInHostString can work on.
    built.items = static_cast<tHostString*>(heap.Allocate(items.size() * kElementBytes));
    if (built.items == nullptr) return hostapi::errNO_ROOM;
    built.allocatedBytes = static_cast<tDWORD>(items.size() * kElementBytes);
  }
  for (const std::u16string& item : items) {
    // usedBytes grows with each item, so the count is also the next free index: after two items it
    // is 2.
    tERROR code = ReplaceInHostString(heap, built.items[ElementCount(built)], 0, hostapi::kWholeString, item);
    built.usedBytes += kElementBytes;  // counted even when it failed, so it is freed below
    if (hostapi::Failed(code)) {
      ReleaseStringVector(heap, built);
      return code;
    }
  }
  ReleaseStringVector(heap, vector);
  vector = built;
  return hostapi::errOK;
}

}  // namespace

tERROR ReplaceInHostString(Heap& heap, tHostString& string, tDWORD start, tDWORD count,
                           std::u16string_view text) {
  // Must come first: it keeps `string.length - start` below from wrapping around.
  if (start > string.length) return hostapi::errSTRING_RANGE;
  if (count == hostapi::kWholeString) count = string.length - start;
  if (count > string.length - start) return hostapi::errSTRING_RANGE;
  // Length 5 with 2 units replaced by 3 gives 5 - 2 + 3 = 6. The sum is made in size_t so that it
  // cannot wrap before the limit is checked.
  const size_t length = size_t{string.length} - count + text.size();
  if (length > 0x7FFFFFFF) return hostapi::errNO_ROOM;
  // Built apart from the string, so `text` may point into the string's own block.
  std::u16string result;
  result.reserve(length);
  if (string.text != nullptr) {
    result.append(reinterpret_cast<const char16_t*>(string.text), start);
    result.append(text);
    result.append(reinterpret_cast<const char16_t*>(string.text) + start + count,
                  string.length - start - count);
  } else {
    result.append(text);
  }
  if (result.empty() && string.text == nullptr) return hostapi::errOK;  // stays all zeros
  uint16_t* block = string.text;
  tDWORD capacity = string.capacity;
  if (block == nullptr || capacity < result.size()) {
    capacity = static_cast<tDWORD>(result.size());
    // Capacity leaves out the closing zero: 6 units need (6 + 1) * 2 = 14 bytes. The old block is
    // freed only once this succeeds, so a failure leaves the string unchanged.
    block = static_cast<uint16_t*>(heap.Allocate((size_t{capacity} + 1) * 2));
    if (block == nullptr) return hostapi::errNO_ROOM;
    heap.Free(string.text);
  }
  std::memcpy(block, result.data(), result.size() * 2);
  block[result.size()] = 0;
  string.text = block;
  string.length = static_cast<tDWORD>(result.size());
  string.capacity = capacity;
  return hostapi::errOK;
}

tERROR AssignHostString(Heap& heap, tHostString& string, std::string_view utf8) {
  return ReplaceInHostString(heap, string, 0, hostapi::kWholeString, Utf8ToUtf16(utf8));
}

void ReleaseHostString(Heap& heap, tHostString& string) {
  heap.Free(string.text);
  // Zeroed, so a second release finds null and frees nothing.
  string = tHostString{};
}

std::string ReadHostString(const tHostString& string) {
  if (string.text == nullptr) return {};
  return Utf16ToUtf8(string.text, size_t{string.length} * 2);
}

void ReleaseStringVector(Heap& heap, tHostStringVector& vector) {
  // The strings go before the block that holds them, since their text pointers lie in it.
  for (size_t i = 0; vector.items != nullptr && i < ElementCount(vector); ++i)
    ReleaseHostString(heap, vector.items[i]);
  heap.Free(vector.items);
  vector = tHostStringVector{};
}

tERROR AssignStringVector(Heap& heap, tHostStringVector& vector, const std::vector<std::string>& items) {
  std::vector<std::u16string> units;
  for (const std::string& item : items) units.push_back(Utf8ToUtf16(item));
  return AssignUnits(heap, vector, units);
}

tERROR CopyStringVector(Heap& heap, tHostStringVector& destination, const tHostStringVector& source) {
  // Without this, a vector copied onto itself would be rebuilt in new blocks with the same
  // content.
  if (&destination == &source) return hostapi::errOK;
  std::vector<std::u16string> units;
  for (size_t i = 0; source.items != nullptr && i < ElementCount(source); ++i)
    units.push_back(UnitsOf(source.items[i]));
  return AssignUnits(heap, destination, units);
}

std::vector<std::string> ReadStringVector(const tHostStringVector& vector) {
  std::vector<std::string> items;
  for (size_t i = 0; vector.items != nullptr && i < ElementCount(vector); ++i)
    items.push_back(ReadHostString(vector.items[i]));
  return items;
}

}  // namespace ndhost

// The host's UTF-16 string, in the memory format the host reads and writes
// (hostapi::tHostString): records carry it, and both sides grow and free it.
//
// Ownership: the text is a block on the heap of the module's root object;
// whoever holds the string frees it (Release, or destruction). Without a root
// object nothing is freed: the text is left as it is. Threading: none; one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include <hostapi/abi.h>
#include <hostapi/host.h>  // kWholeString, the code pages
#include <hostapi/records.h>

template <hostapi::tDWORD N>
class cCharBuff;

// Read wherever a string has no text; nothing ever writes it.
extern const uint16_t g_EmptyText[1];

class cHostString {
 public:
  cHostString() = default;
  ~cHostString() { Release(); }
  cHostString(const cHostString&) = delete;
  cHostString& operator=(const cHostString&) = delete;

  // The text, never null; followed by a zero character.
  const uint16_t* Text() const { return m_pText ? m_pText : g_EmptyText; }
  // The characters that may be read. The host writes the length word too,
  // and a word larger than the capacity (or a length without a text) would
  // reach past the block: the length is clamped to the capacity, and a
  // string without text has none.
  hostapi::tDWORD Length() const {
    if (!m_pText) return 0;
    return m_nLength < m_nCapacity ? m_nLength : m_nCapacity;
  }
  // The same string as the host sees it (BufferToString fills it).
  hostapi::tHostString* Raw() { return reinterpret_cast<hostapi::tHostString*>(this); }
  const hostapi::tHostString* Raw() const {
    return reinterpret_cast<const hostapi::tHostString*>(this);
  }

  // Frees the text and leaves the string empty (all zeros).
  void Release();
  // Empties the string and keeps its block. Answers 0.
  hostapi::tERROR Clear();
  // Makes room for n characters: exactly n from no capacity, else n + n/2.
  // The host's code when it refuses; 0x8000006B without a root object.
  hostapi::tERROR Reserve(hostapi::tDWORD n);
  // Becomes `count` characters of `source` from `start` (count
  // hostapi::kWholeString: to the end). 0x80064001 for a range beyond the
  // source, 0x80000041 when no room is had, the string then unchanged.
  hostapi::tERROR AssignSub(const cHostString& source, hostapi::tDWORD start,
                            hostapi::tDWORD count);
  // Converts `count` characters from `start` into `destination` through the
  // host's StringToBuffer; 0x80000044 with *length the size needed when the
  // destination is too small.
  hostapi::tERROR ToChars(char* destination, hostapi::tDWORD destinationSize,
                          hostapi::tDWORD codePage, hostapi::tDWORD start, hostapi::tDWORD count,
                          hostapi::tDWORD* length) const;
  // The 8-bit form of the whole string.
  cCharBuff<256> ToCharBuff(hostapi::tDWORD codePage) const;

  uint16_t* m_pText = nullptr;      // on the root's heap, or null
  hostapi::tDWORD m_nLength = 0;    // characters, without the terminating zero
  hostapi::tDWORD m_nCapacity = 0;  // characters that fit; the block holds one more
};

static_assert(sizeof(cHostString) == sizeof(hostapi::tHostString));
static_assert(offsetof(cHostString, m_pText) == offsetof(hostapi::tHostString, text));
static_assert(offsetof(cHostString, m_nLength) == offsetof(hostapi::tHostString, length));
static_assert(offsetof(cHostString, m_nCapacity) == offsetof(hostapi::tHostString, capacity));
static_assert(sizeof(void*) != 4 || sizeof(cHostString) == 12);

#include "hosttypes/host_string.h"

#include <cstring>

#include <hostapi/errors.h>
#include <hostapi/host.h>

#include "hostcalls/host_calls.h"
#include "hostcalls/module_state.h"
#include "hosttypes/char_buff.h"

using hostapi::tDWORD;
using hostapi::tERROR;

const uint16_t g_EmptyText[1] = {0};

namespace {

// Checks start and count against a string of `length` characters and makes
// the whole-string count concrete.
bool ResolveRange(tDWORD length, tDWORD start, tDWORD* count) {
  if (start > length) return false;
  if (*count == hostapi::kWholeString) *count = length - start;
  return *count <= length - start;
}

}  // namespace

void cHostString::Release() {
  hostapi::tIface* sys = RootSystemInterface();
  if (!m_pText || !sys) return;
  host::Free(sys, m_pText);
  m_pText = nullptr;
  m_nLength = 0;
  m_nCapacity = 0;
}

tERROR cHostString::Clear() {
  if (m_nLength != 0) {
    m_nLength = 0;
    if (m_pText) m_pText[0] = 0;
  }
  return hostapi::errOK;
}

// Sizes are worked out in 64 bits: a block whose size does not fit the
// host's 32-bit count is refused here like one the host refuses. The zero
// after the text is written again, so that a fresh block is a valid string.
tERROR cHostString::Reserve(tDWORD n) {
  if (m_nCapacity >= n) return hostapi::errOK;
  const uint64_t capacity = m_nCapacity == 0 ? n : uint64_t{n} + n / 2;
  hostapi::tIface* sys = RootSystemInterface();
  if (!sys) return hostapi::errNO_ROOT;
  const uint64_t bytes = (capacity + 1) * sizeof(uint16_t);
  if (bytes > UINT32_MAX) return hostapi::errBUFFER_TOO_SMALL;
  // A refusal leaves the string unchanged: the text moves to a new block,
  // and the old one is freed only then (a refused HostRealloc would leave
  // the old block to the host, hostapi/host.h).
  const tDWORD kept = Length();
  void* block = nullptr;
  const tERROR r = host::Alloc(sys, &block, tDWORD(bytes));
  if (hostapi::Failed(r)) return r;
  if (!block) return hostapi::errBUFFER_TOO_SMALL;
  if (m_pText != nullptr) {
    std::memcpy(block, m_pText, (uint64_t{kept} + 1) * sizeof(uint16_t));
    host::Free(sys, m_pText);
  }
  m_pText = static_cast<uint16_t*>(block);
  m_nCapacity = tDWORD(capacity);
  m_nLength = kept;
  m_pText[kept] = 0;
  return r;
}

// The source may be this string: Reserve then never moves the text (the
// count fits the capacity already), and the copy is a memmove.
tERROR cHostString::AssignSub(const cHostString& source, tDWORD start, tDWORD count) {
  if (!ResolveRange(source.Length(), start, &count)) return hostapi::errSTRING_RANGE;
  if (source.Length() == 0 || count == 0) return Clear();
  if (hostapi::Failed(Reserve(count))) return hostapi::errNO_ROOM;
  std::memmove(m_pText, source.Text() + start, count * sizeof(uint16_t));
  m_pText[count] = 0;
  m_nLength = count;
  return hostapi::errOK;
}

// A host that offers no StringToBuffer (or no root object) cannot convert:
// answered as not supported.
tERROR cHostString::ToChars(char* destination, tDWORD destinationSize, tDWORD codePage,
                            tDWORD start, tDWORD count, tDWORD* length) const {
  if (!destination) return hostapi::errPARAMETER_INVALID;
  if (!ResolveRange(Length(), start, &count)) return hostapi::errSTRING_RANGE;
  // The source size is a 32-bit byte count.
  if (count > UINT32_MAX / sizeof(uint16_t)) return hostapi::errSTRING_RANGE;
  const hostapi::tStringToBuffer convert = GetStringToBuffer();
  if (!convert) return hostapi::errNOT_SUPPORTED;
  return convert(destination, destinationSize, codePage, Text() + start,
                 count * tDWORD(sizeof(uint16_t)), hostapi::kCodePageUtf16,
                 hostapi::kStringToBufferFlags, length);
}

cCharBuff<256> cHostString::ToCharBuff(tDWORD codePage) const {
  return cCharBuff<256>(*this, codePage);
}

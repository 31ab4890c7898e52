#include "hosttypes/host_string_vector.h"

#include <algorithm>
#include <new>

#include <hostapi/errors.h>

#include "hostcalls/host_calls.h"
#include "hostcalls/module_state.h"

using hostapi::tDWORD;
using hostapi::tERROR;

namespace {

// Turns raw memory into an empty string.
cHostString* MakeEmpty(cHostString* raw) { return new (raw) cHostString; }

// Copies one element; a failure leaves it as it was.
void CopyElement(cHostString& destination, const cHostString& source) {
  destination.AssignSub(source, 0, hostapi::kWholeString);
}

}  // namespace

void cHostStringVector::Destroy() {
  hostapi::tIface* sys = RootSystemInterface();
  if (!sys) return;
  for (tDWORD i = 0; i < Count(); ++i) m_pItems[i].Release();
  if (m_pItems) host::Free(sys, m_pItems);
  m_pItems = nullptr;
  m_nUsedBytes = 0;
  m_nAllocatedBytes = 0;
}

// An array whose size does not fit the host's 32-bit count is refused here
// like one the host refuses.
tERROR cHostStringVector::Reserve(tDWORD n) {
  if (n <= m_nAllocatedBytes / kElementBytes) return hostapi::errOK;
  hostapi::tIface* sys = RootSystemInterface();
  if (!sys) return hostapi::errNO_ROOT;
  const uint64_t bytes = uint64_t{n} * kElementBytes;
  if (bytes > UINT32_MAX) return hostapi::errBUFFER_TOO_SMALL;
  void* block = nullptr;
  const tERROR r = host::Alloc(sys, &block, tDWORD(bytes));
  if (hostapi::Failed(r)) return r;
  if (!block) return hostapi::errBUFFER_TOO_SMALL;
  auto* items = static_cast<cHostString*>(block);
  Relocate(items, m_pItems, Count());
  if (m_pItems) host::Free(sys, m_pItems);
  m_pItems = items;
  m_nAllocatedBytes = tDWORD(bytes);
  return hostapi::errOK;
}

// A destination that starts inside the source range is walked from the top,
// so that no source element is overwritten before it is copied.
void cHostStringVector::Relocate(cHostString* destination, cHostString* source, tDWORD count) {
  if (!source || destination == source || count == 0) return;
  auto move = [&](tDWORD i) {
    CopyElement(*MakeEmpty(&destination[i]), source[i]);
    source[i].Release();
  };
  if (destination > source && destination < source + count) {
    for (tDWORD i = count; i-- > 0;) move(i);
  } else {
    for (tDWORD i = 0; i < count; ++i) move(i);
  }
}

tERROR cHostStringVector::Assign(const cHostStringVector& source) {
  if (&source == this) return hostapi::errOK;
  const tDWORD have = Count();
  const tDWORD want = source.Count();
  const tERROR r = Reserve(want);
  if (hostapi::Failed(r)) return r;
  for (tDWORD i = 0; i < std::min(have, want); ++i) CopyElement(m_pItems[i], source[i]);
  for (tDWORD i = have; i < want; ++i) CopyElement(*MakeEmpty(&m_pItems[i]), source[i]);
  for (tDWORD i = want; i < have; ++i) m_pItems[i].Release();
  m_nUsedBytes = want * kElementBytes;
  return hostapi::errOK;
}

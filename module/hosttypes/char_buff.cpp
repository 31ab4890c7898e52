#include "hosttypes/char_buff.h"

#include <hostapi/errors.h>

#include "hostcalls/module_state.h"

using hostapi::tDWORD;
using hostapi::tERROR;

template <tDWORD N>
cCharBuff<N>::cCharBuff(const cHostString& source, tDWORD codePage)
    : cBuff<char, N>(RootSystemInterface()) {
  AssignFrom(source, codePage, 0);
}

// One conversion into the storage at hand; when the host names a larger
// size, one heap block of that size and a second conversion, never a third.
// A buffer that gets no block goes back to its inner storage with an empty
// text, and a fresh block starts empty, so that Text() is a C string even
// after a failure.
template <tDWORD N>
tERROR cCharBuff<N>::AssignFrom(const cHostString& source, tDWORD codePage, tDWORD start) {
  tDWORD needed = 0;
  tERROR r = source.ToChars(this->Data(), this->m_nAllocated, codePage, start,
                            hostapi::kWholeString, &needed);
  if (r == hostapi::errBUFFER_TOO_SMALL) {
    if (!this->Resize(needed, false)) {
      this->Free();
      this->Data()[0] = 0;
      return hostapi::errNO_ROOM;
    }
    this->Data()[0] = 0;
    r = source.ToChars(this->Data(), this->m_nAllocated, codePage, start, hostapi::kWholeString,
                       &needed);
  }
  if (!hostapi::Failed(r)) this->m_nUsed = needed;
  return r;
}

template class cCharBuff<256>;

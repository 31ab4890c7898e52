// The 8-bit form of a host string, in a buffer that serves texts of up to N
// bytes (terminating zero included) from its inner storage and takes a heap
// block of the size the host names for a longer one.
//
// Heap owner: the root object's system interface, or null without a root
// object. The buffer always holds a zero-terminated text: the converted one,
// or after a failure the previous or an empty one.
// Ownership and threading as for cBuff.
#pragma once

#include "hosttypes/buff.h"
#include "hosttypes/host_string.h"

template <hostapi::tDWORD N>
class cCharBuff : public cBuff<char, N> {
 public:
  // Converts the whole of `source`; the result is not examined (a failure
  // leaves an empty text).
  cCharBuff(const cHostString& source, hostapi::tDWORD codePage);

  // Converts `source` from character `start` to its end; m_nUsed becomes the
  // length the host reports. 0x80000041 when no larger block is had.
  hostapi::tERROR AssignFrom(const cHostString& source, hostapi::tDWORD codePage,
                             hostapi::tDWORD start);

  const char* Text() const { return this->Data(); }
};

extern template class cCharBuff<256>;

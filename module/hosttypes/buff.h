// A host-heap chunk with N elements of storage inside the object: contents of
// up to sizeof(T) * N bytes never touch the host heap; only a larger one moves
// the chunk to a heap block.
//
// Invariant: while m_pData points at the inner storage, m_nAllocated is its
// size and nothing of the chunk is on the heap. A chunk that could not get a
// heap block holds no storage (m_pData null) until its next Free.
// Ownership and threading as for cMemChunk. Not copyable or movable: m_pData
// may point into the object itself.
#pragma once

#include "hosttypes/mem_chunk.h"

template <typename T, hostapi::tDWORD N>
class cBuff : public cMemChunk {
 public:
  explicit cBuff(hostapi::tIface* heapOwner);
  // Gives back a heap block, if any, and leaves the fields 0.
  ~cBuff() override;

  void* Resize(hostapi::tDWORD size, bool keep) override;
  void* Reallocate(hostapi::tDWORD size, bool keep) override;
  // Frees a heap block and points the chunk at its inner storage again.
  void Free() override;

  T* Data() const { return static_cast<T*>(m_pData); }
  bool OnInnerStorage() const { return m_pData == m_aInner; }

 private:
  static constexpr hostapi::tDWORD kInnerBytes = sizeof(T) * N;

  // Reallocate to a size that fits the inner storage.
  void* MoveToInner(hostapi::tDWORD size, bool keep);

  T m_aInner[N]{};
};

extern template class cBuff<char, 256>;

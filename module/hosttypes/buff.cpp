#include "hosttypes/buff.h"

#include <algorithm>
#include <cstring>

using hostapi::tDWORD;

template <typename T, tDWORD N>
cBuff<T, N>::cBuff(hostapi::tIface* heapOwner) : cMemChunk(heapOwner) {
  m_pData = m_aInner;
  m_nAllocated = kInnerBytes;
}

// The cMemChunk part then finds nothing to free.
template <typename T, tDWORD N>
cBuff<T, N>::~cBuff() {
  cBuff::Free();
  m_pData = nullptr;
  m_nUsed = 0;
  m_nAllocated = 0;
}

// Leaving the inner storage: m_pData is nulled first, so that the base rule
// allocates a fresh block and never hands the inner storage to the heap.
template <typename T, tDWORD N>
void* cBuff<T, N>::Resize(tDWORD size, bool keep) {
  if (size == kUsedSize) return m_pData;
  tDWORD carried = 0;
  if (size > m_nAllocated && OnInnerStorage()) {
    if (keep) carried = m_nUsed;
    m_pData = nullptr;
  }
  cMemChunk::Resize(size, keep);
  if (m_pData && carried) std::memcpy(m_pData, m_aInner, carried);
  return m_pData;
}

// The module itself never reallocates these buffers; the rule keeps the
// invariant of the inner storage: a size that fits stays on (or comes back
// to) the inner storage, a larger one moves to the heap as Resize does, and 0
// frees back to the inner storage. The base rule then only ever sees a heap
// block or a chunk leaving the inner storage through Resize.
template <typename T, tDWORD N>
void* cBuff<T, N>::Reallocate(tDWORD size, bool keep) {
  if (size == kUsedSize) size = m_nUsed;
  if (size == 0) {
    Free();
    return nullptr;
  }
  if (size <= kInnerBytes) return MoveToInner(size, keep);
  return cMemChunk::Reallocate(size, keep);
}

template <typename T, tDWORD N>
void cBuff<T, N>::Free() {
  if (!OnInnerStorage()) FreeBlock();
  m_pData = m_aInner;
  m_nUsed = 0;
  m_nAllocated = kInnerBytes;
}

template <typename T, tDWORD N>
void* cBuff<T, N>::MoveToInner(tDWORD size, bool keep) {
  if (!OnInnerStorage()) {
    if (keep && m_pData) std::memcpy(m_aInner, m_pData, std::min(size, m_nUsed));
    FreeBlock();
    m_pData = m_aInner;
    m_nAllocated = kInnerBytes;
  }
  m_nUsed = size;
  return m_pData;
}

template class cBuff<char, 256>;

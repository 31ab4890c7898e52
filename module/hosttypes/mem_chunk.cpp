#include "hosttypes/mem_chunk.h"

#include <hostapi/errors.h>

#include "hostcalls/host_calls.h"

using hostapi::tDWORD;

cMemChunk::cMemChunk(hostapi::tIface* heapOwner) : tag_MemChunk{nullptr, 0, 0, heapOwner} {}

cMemChunk::~cMemChunk() { cMemChunk::Free(); }

void* cMemChunk::Resize(tDWORD size, bool keep) {
  if (size == kUsedSize) return m_pData;
  if (size > m_nAllocated) {
    MoveStorage(size, keep);
    m_nAllocated = m_pData ? size : 0;
  }
  m_nUsed = m_pData ? size : 0;
  return m_pData;
}

// "The used size" is resolved before the test for 0, so that a chunk with
// nothing in use is freed rather than reallocated to 0 bytes, whose result
// would be the host's guess.
void* cMemChunk::Reallocate(tDWORD size, bool keep) {
  if (size == kUsedSize) size = m_nUsed;
  if (size == 0) {
    Free();
    return nullptr;
  }
  if (size == m_nAllocated) return m_pData;
  if (size > m_nAllocated) return Resize(size, keep);
  MoveStorage(size, keep);
  m_nUsed = m_nAllocated = m_pData ? size : 0;
  return m_pData;
}

void cMemChunk::Free() {
  FreeBlock();
  m_pData = nullptr;
  m_nUsed = 0;
  m_nAllocated = 0;
}

// A refused block is recognised by the result code as well as by a null
// pointer: what the host leaves in the pointer on failure is its own affair,
// and a kept old pointer must not pass for a block of the new size. The old
// block went to the host with the call (hostapi/host.h), refused or not.
void cMemChunk::MoveStorage(tDWORD size, bool keep) {
  void* block = nullptr;
  hostapi::tERROR r = hostapi::errBUFFER_TOO_SMALL;
  if (keep) {
    if (m_pHeapOwner) r = host::Realloc(m_pHeapOwner, &block, m_pData, size);
    if (hostapi::Failed(r)) block = nullptr;
  } else {
    FreeBlock();
    if (m_pHeapOwner) r = host::Alloc(m_pHeapOwner, &block, size);
    if (hostapi::Failed(r)) block = nullptr;
  }
  m_pData = block;
}

void cMemChunk::FreeBlock() {
  if (m_pData && m_pHeapOwner) host::Free(m_pHeapOwner, m_pData);
}

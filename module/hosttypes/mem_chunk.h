// A chunk of bytes on the host heap.
//
// Ownership: the chunk owns its storage and gives it back to the heap it was
// taken from (m_pHeapOwner) on Free and on destruction; the heap owner itself
// belongs to the host. Threading: none; one thread at a time, mostly as a
// local of one operation.
#pragma once

#include <hostapi/abi.h>

// The plain fields, in this order.
struct tag_MemChunk {
  void* m_pData;                  // start of the storage, or null
  hostapi::tDWORD m_nUsed;        // bytes in use
  hostapi::tDWORD m_nAllocated;   // bytes of storage
  hostapi::tIface* m_pHeapOwner;  // system interface whose heap holds the storage
};

// Failure: a heap call that leaves no block makes the chunk hold nothing, with
// both sizes 0; the caller sees a null data pointer.
class cMemChunk : public tag_MemChunk {
 public:
  // The size that means "no change" for Resize and "the used size" for
  // Reallocate.
  static constexpr hostapi::tDWORD kUsedSize = 0xFFFFFFFF;

  explicit cMemChunk(hostapi::tIface* heapOwner);
  cMemChunk(const cMemChunk&) = delete;
  cMemChunk& operator=(const cMemChunk&) = delete;

  // Slot 0. Gives the storage back.
  virtual ~cMemChunk();
  // Slot 1. Grows the storage to at least `size` bytes (never shrinks it) and
  // sets the used size; keep carries the contents when the storage moves.
  virtual void* Resize(hostapi::tDWORD size, bool keep);
  // Slot 2. Makes the storage exactly `size` bytes; 0 frees it.
  virtual void* Reallocate(hostapi::tDWORD size, bool keep);
  // Slot 3. Frees the storage; the heap owner stays.
  virtual void Free();

 protected:
  // Replaces the storage by a heap block of `size` bytes: with keep a
  // reallocation, without keep the old block is freed first. Leaves m_pData
  // null when no block comes back. Sizes are left to the caller.
  void MoveStorage(hostapi::tDWORD size, bool keep);
  // Frees the heap block in m_pData, if any; fields are left to the caller.
  void FreeBlock();
};

// A list of host strings in the memory format the host reads and writes
// (hostapi::tHostStringVector): an array of cHostString on the root's heap,
// both sizes counted in bytes of whole elements.
//
// Ownership: the vector owns the array and its elements' texts (Destroy, or
// destruction); without a root object they are left as they are. Elements
// beyond the used ones are raw memory. Threading: none; one thread at a time.
#pragma once

#include <cstddef>

#include <hostapi/abi.h>
#include <hostapi/records.h>

#include "hosttypes/host_string.h"

class cHostStringVector {
 public:
  static constexpr hostapi::tDWORD kElementBytes = sizeof(cHostString);

  cHostStringVector() = default;
  ~cHostStringVector() { Destroy(); }
  cHostStringVector(const cHostStringVector&) = delete;
  cHostStringVector& operator=(const cHostStringVector&) = delete;

  // The elements that may be read. The host writes both size words: the used
  // bytes are bounded by the allocated ones, so that a used word larger than
  // the block is never followed past it (the allocated word is the host's
  // account of its own block). No array, no elements.
  hostapi::tDWORD Count() const {
    if (!m_pItems) return 0;
    return (m_nUsedBytes < m_nAllocatedBytes ? m_nUsedBytes : m_nAllocatedBytes) / kElementBytes;
  }
  // The size words agree with each other and with the array: used bytes a
  // whole number of elements and not beyond the allocated ones, an array
  // whenever elements are claimed.
  bool IsWellFormed() const {
    return m_nUsedBytes % kElementBytes == 0 && m_nUsedBytes <= m_nAllocatedBytes &&
           (m_pItems != nullptr || m_nUsedBytes == 0);
  }
  cHostString& operator[](hostapi::tDWORD i) { return m_pItems[i]; }
  const cHostString& operator[](hostapi::tDWORD i) const { return m_pItems[i]; }
  // The same vector as the host sees it.
  hostapi::tHostStringVector* Raw() {
    return reinterpret_cast<hostapi::tHostStringVector*>(this);
  }
  const hostapi::tHostStringVector* Raw() const {
    return reinterpret_cast<const hostapi::tHostStringVector*>(this);
  }

  // Releases every element and frees the array; the vector is then all zeros.
  void Destroy();
  // Makes room for exactly n elements, moving the used ones into a new array;
  // the host's code when it refuses the array. The used count is unchanged.
  hostapi::tERROR Reserve(hostapi::tDWORD n);
  // Moves `count` elements from `source` to `destination` (raw memory, or
  // elements that are themselves moved away), copying each text and releasing
  // the source element. The ranges may overlap.
  static void Relocate(cHostString* destination, cHostString* source, hostapi::tDWORD count);
  // Becomes a copy of `source`. Fails only when no array is had; an element
  // that gets no room keeps its old text, or stays empty if it is new.
  hostapi::tERROR Assign(const cHostStringVector& source);

  cHostString* m_pItems = nullptr;        // on the root's heap, or null
  hostapi::tDWORD m_nUsedBytes = 0;       // element size times the used elements
  hostapi::tDWORD m_nAllocatedBytes = 0;  // element size times the elements that fit
};

static_assert(sizeof(cHostStringVector) == sizeof(hostapi::tHostStringVector));
static_assert(offsetof(cHostStringVector, m_pItems) == offsetof(hostapi::tHostStringVector, items));
static_assert(offsetof(cHostStringVector, m_nUsedBytes) ==
              offsetof(hostapi::tHostStringVector, usedBytes));
static_assert(offsetof(cHostStringVector, m_nAllocatedBytes) ==
              offsetof(hostapi::tHostStringVector, allocatedBytes));
static_assert(sizeof(void*) != 4 || sizeof(cHostStringVector) == 12);

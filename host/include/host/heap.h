// The host heap: every block the module obtains through HostAlloc and
// HostRealloc, counted so that tests can prove nothing is left behind and
// drive the module's allocation failure paths.
//
// Threading: every operation may be called from any thread at once.
// Ownership: the heap owns every block it hands out until it is freed; blocks
// still outstanding when the heap ends are freed then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include <hostapi/abi.h>

namespace ndhost {

struct HeapStats {
  size_t blocksOutstanding = 0;
  size_t bytesOutstanding = 0;
  uint64_t allocations = 0;     // blocks handed out (HostAlloc and HostRealloc)
  uint64_t requests = 0;        // allocation requests, refused ones included
  uint64_t refused = 0;         // requests refused on purpose or for their size
  uint64_t invalidReleases = 0; // frees or reallocs of blocks this heap never gave
};

class Heap {
 public:
  Heap() = default;
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  ~Heap();

  // Zero-filled block of `size` bytes (a zero size still yields a distinct
  // block). Null when refused.
  void* Allocate(size_t size);
  // A new zero-filled block of `size` bytes holding the old contents; `old`
  // null allocates. Either way `old` is freed: on failure null is returned
  // and the old block, which the caller no longer refers to, is the heap's
  // to free, as it is on success. *invalid is set (and nothing freed) when
  // `old` is not a block of this heap.
  void* Reallocate(void* old, size_t size, bool* invalid = nullptr);
  // False (and counted) for a block this heap never gave; null is accepted.
  bool Free(void* block);
  bool Owns(const void* block) const;

  // Refusal of allocation requests, counted from the next request on: n = 1 is
  // the next one. RefuseNth refuses that one request, RefuseFrom that one and
  // every later one. AcceptAll cancels both.
  void RefuseNth(uint64_t n);
  void RefuseFrom(uint64_t n);
  void AcceptAll();

  HeapStats Stats() const;

  // Larger requests are refused: no module request is anywhere near this.
  static constexpr size_t kMaxBlock = size_t{256} << 20;

 private:
  bool AdmitLocked(size_t size);

  mutable std::mutex m_Mutex;
  std::unordered_map<void*, size_t> m_Blocks;
  HeapStats m_Stats;
  uint64_t m_nRefuseNth = 0;   // absolute request number, 0 = none
  uint64_t m_nRefuseFrom = 0;  // absolute request number, 0 = none
};

}  // namespace ndhost

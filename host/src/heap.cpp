#include "host/heap.h"

#include <cstdlib>
#include <cstring>

namespace ndhost {

Heap::~Heap() {
  for (auto& [block, size] : blocks_) std::free(block);
}

bool Heap::AdmitLocked(size_t size) {
  const uint64_t number = ++stats_.requests;
  const bool refused = number == refuseNth_ || (refuseFrom_ != 0 && number >= refuseFrom_) ||
                       size > kMaxBlock;
  if (refused) ++stats_.refused;
  return !refused;
}

void* Heap::Allocate(size_t size) {
  std::lock_guard lock(mutex_);
  if (!AdmitLocked(size)) return nullptr;
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  blocks_.emplace(block, size);
  ++stats_.allocations;
  ++stats_.blocksOutstanding;
  stats_.bytesOutstanding += size;
  return block;
}

void* Heap::Reallocate(void* old, size_t size, bool* invalid) {
  if (invalid != nullptr) *invalid = false;
  std::lock_guard lock(mutex_);
  auto it = blocks_.end();
  if (old != nullptr) {
    it = blocks_.find(old);
    if (it == blocks_.end()) {
      ++stats_.invalidReleases;
      if (invalid != nullptr) *invalid = true;
      return nullptr;
    }
  }
  if (!AdmitLocked(size)) return nullptr;
  // Always a new block, so a caller that keeps using the old address is
  // caught by the sanitizers instead of working by luck.
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  if (it != blocks_.end()) {
    std::memcpy(block, old, it->second < size ? it->second : size);
    stats_.bytesOutstanding -= it->second;
    --stats_.blocksOutstanding;
    blocks_.erase(it);
    std::free(old);
  }
  blocks_.emplace(block, size);
  ++stats_.allocations;
  ++stats_.blocksOutstanding;
  stats_.bytesOutstanding += size;
  return block;
}

bool Heap::Free(void* block) {
  if (block == nullptr) return true;
  std::lock_guard lock(mutex_);
  auto it = blocks_.find(block);
  if (it == blocks_.end()) {
    ++stats_.invalidReleases;
    return false;
  }
  stats_.bytesOutstanding -= it->second;
  --stats_.blocksOutstanding;
  blocks_.erase(it);
  std::free(block);
  return true;
}

bool Heap::Owns(const void* block) const {
  std::lock_guard lock(mutex_);
  return blocks_.count(const_cast<void*>(block)) != 0;
}

void Heap::RefuseNth(uint64_t n) {
  std::lock_guard lock(mutex_);
  refuseNth_ = n == 0 ? 0 : stats_.requests + n;
}

void Heap::RefuseFrom(uint64_t n) {
  std::lock_guard lock(mutex_);
  refuseFrom_ = n == 0 ? 0 : stats_.requests + n;
}

void Heap::AcceptAll() {
  std::lock_guard lock(mutex_);
  refuseNth_ = 0;
  refuseFrom_ = 0;
}

HeapStats Heap::Stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

}  // namespace ndhost

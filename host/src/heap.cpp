#include "host/heap.h"

#include <cstdlib>
#include <cstring>

namespace ndhost {

Heap::~Heap() {
  for (auto& [block, size] : m_Blocks) std::free(block);
}

// The caller holds m_Mutex. A refused request uses up a number too. After 5 requests RefuseNth(2)
// stores 7, so request 7 is refused; numbers start at 1, so a stored 0 matches none.
bool Heap::AdmitLocked(size_t size) {
  const uint64_t number = ++m_Stats.requests;
  const bool refused =
      number == m_nRefuseNth || (m_nRefuseFrom != 0 && number >= m_nRefuseFrom) || size > kMaxBlock;
  if (refused) ++m_Stats.refused;
  return !refused;
}

void* Heap::Allocate(size_t size) {
  std::lock_guard lock(m_Mutex);
  if (!AdmitLocked(size)) return nullptr;
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  m_Blocks.emplace(block, size);
  ++m_Stats.allocations;
  ++m_Stats.blocksOutstanding;
  m_Stats.bytesOutstanding += size;
  return block;
}

void* Heap::Reallocate(void* old, size_t size, bool* invalid) {
  if (invalid != nullptr) *invalid = false;
  std::lock_guard lock(m_Mutex);
  auto it = m_Blocks.end();
  if (old != nullptr) {
    it = m_Blocks.find(old);
    if (it == m_Blocks.end()) {
      ++m_Stats.invalidReleases;
      if (invalid != nullptr) *invalid = true;
      return nullptr;
    }
  }
  // Always a new block, so a caller that keeps using the old address is
  // caught by the sanitizers instead of working by luck.
  void* block = AdmitLocked(size) ? std::calloc(1, size == 0 ? 1 : size) : nullptr;
  if (block != nullptr && it != m_Blocks.end()) {
    std::memcpy(block, old, it->second < size ? it->second : size);
  }
  // The old block is the heap's again whether or not the new one was made:
  // on a refusal the caller no longer refers to it, and the heap frees it.
  if (it != m_Blocks.end()) {
    m_Stats.bytesOutstanding -= it->second;
    --m_Stats.blocksOutstanding;
    m_Blocks.erase(it);
    std::free(old);
  }
  if (block == nullptr) return nullptr;
  m_Blocks.emplace(block, size);
  ++m_Stats.allocations;
  ++m_Stats.blocksOutstanding;
  m_Stats.bytesOutstanding += size;
  return block;
}

bool Heap::Free(void* block) {
  if (block == nullptr) return true;
  std::lock_guard lock(m_Mutex);
  auto it = m_Blocks.find(block);
  if (it == m_Blocks.end()) {
    ++m_Stats.invalidReleases;
    return false;
  }
  m_Stats.bytesOutstanding -= it->second;
  --m_Stats.blocksOutstanding;
  m_Blocks.erase(it);
  std::free(block);
  return true;
}

bool Heap::Owns(const void* block) const {
  std::lock_guard lock(m_Mutex);
  return m_Blocks.count(const_cast<void*>(block)) != 0;
}

void Heap::RefuseNth(uint64_t n) {
  std::lock_guard lock(m_Mutex);
  m_nRefuseNth = n == 0 ? 0 : m_Stats.requests + n;
}

void Heap::RefuseFrom(uint64_t n) {
  std::lock_guard lock(m_Mutex);
  m_nRefuseFrom = n == 0 ? 0 : m_Stats.requests + n;
}

void Heap::AcceptAll() {
  std::lock_guard lock(m_Mutex);
  m_nRefuseNth = 0;
  m_nRefuseFrom = 0;
}

HeapStats Heap::Stats() const {
  std::lock_guard lock(m_Mutex);
  return m_Stats;
}

}  // namespace ndhost

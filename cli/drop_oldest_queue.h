// A first-in first-out queue of at most `bound` items for a consumer that
// may fall behind: a push onto a full queue drops the oldest item and counts
// it, so that the newest state always gets through and the loss is told.
//
// Threading: none of its own; the owner guards it (EventRunner with its
// mutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace ndcli {

template <typename T>
class DropOldestQueue {
 public:
  explicit DropOldestQueue(size_t bound) : m_nBound(bound) {}

  void Push(T item) {
    if (m_Items.size() == m_nBound) {
      m_Items.pop_front();
      ++m_nDropped;
      ++m_nDroppedInAll;
    }
    m_Items.push_back(std::move(item));
  }
  // The oldest item, taken out; empty when there is none.
  std::optional<T> Pop() {
    if (m_Items.empty()) return std::nullopt;
    T item = std::move(m_Items.front());
    m_Items.pop_front();
    return item;
  }
  bool empty() const { return m_Items.empty(); }
  // Items dropped by Push since the last call.
  size_t TakeDropped() { return std::exchange(m_nDropped, 0); }
  // Items dropped by Push since the queue was made.
  uint64_t DroppedInAll() const { return m_nDroppedInAll; }
  // Drops every item; answers how many there were.
  size_t Clear() { return std::exchange(m_Items, {}).size(); }

 private:
  const size_t m_nBound;
  std::deque<T> m_Items;
  size_t m_nDropped = 0;
  uint64_t m_nDroppedInAll = 0;
};

}  // namespace ndcli

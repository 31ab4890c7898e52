// Linux side of the platform layer.
// Internal to the platform: one of the layer's process-wide tables (kernel
// objects, libraries, registry keys, sockets, ICMP handles), made at its
// first use and given back when the layer is unloaded, so that a host that
// loads and unloads the module again and again is left nothing by it.
//
// A table still in use at that moment (a handle open, a thread of the layer
// running) is left in place: that happens only while the process exits
// around them, and whatever still runs may reach it. A call after a table
// was given back (a static destructor elsewhere during exit) makes a new one.
//
// T provides Idle(), which takes T's own lock. The holder is constant-
// initialised, so the static initialisers of other files may use it first.
// Threading: Get from any thread; the destructor runs at the unload or the
// exit, when no thread of the layer runs (Idle says so).
#pragma once

#include <atomic>

namespace win32::detail {

template <typename T>
class LayerTable {
 public:
  constexpr LayerTable() = default;
  LayerTable(const LayerTable&) = delete;
  LayerTable& operator=(const LayerTable&) = delete;
  ~LayerTable() {
    T* table = m_pTable.load(std::memory_order_acquire);
    if (table == nullptr || !table->Idle()) return;
    m_pTable.store(nullptr, std::memory_order_release);
    delete table;
  }

  // The table if it was made, else null: never allocates, for the calls
  // that must not fail (a clean-up with nothing to clean).
  T* Find() const { return m_pTable.load(std::memory_order_acquire); }

  T& Get() {
    T* table = m_pTable.load(std::memory_order_acquire);
    if (table != nullptr) return *table;
    T* made = new T;
    if (m_pTable.compare_exchange_strong(table, made, std::memory_order_acq_rel)) return *made;
    delete made;
    return *table;
  }

 private:
  std::atomic<T*> m_pTable{nullptr};
};

}  // namespace win32::detail

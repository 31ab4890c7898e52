// The host's side of the serializable records: its own implementation of the
// three record kinds (table of 12 operations on the shared layouts), their
// descriptors and handler, and the reference counts of CreateSerializable,
// DestroySerializable and AddRefSerializable.
//
// Ownership: a record the host created is freed (finalised, then its block
// returned to the heap) when its count reaches zero. A record the module
// built and lent with AddRef is only counted, never freed: the module owns it.
// Threading: every operation is safe from any thread; a record itself is
// used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include <hostapi/host.h>
#include <hostapi/records.h>

#include "host/heap.h"
#include "host/host.h"
#include "owned_table.h"

namespace ndhost {

class RecordStore {
 public:
  explicit RecordStore(Heap& heap);
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  hostapi::tERROR FindDescriptor(hostapi::tDWORD serId, const uintptr_t** descriptor);
  hostapi::tERROR Create(hostapi::tDWORD serId, void** record);
  hostapi::tERROR Destroy(void* record);
  hostapi::tERROR AddRef(void* record);
  RecordStats Stats() const;

  // The host's table for records of `serId`; null for an unknown id.
  hostapi::tTable TableOf(hostapi::tDWORD serId) const;

  static constexpr hostapi::tDWORD kHostRecordHeader = 1;

 private:
  struct Handler {
    hostapi::tTable table;  // word 0: the handler's table
    RecordStore* store;
    hostapi::tDWORD serId;
  };
  struct Kind {
    hostapi::tDWORD serId = 0;
    hostapi::tDWORD size = 0;
    OwnedTable<RecordStore, hostapi::kSerSlotCount> table{};
    Handler handler{};
    std::array<uintptr_t, hostapi::kDescriptorHandlerWord + 1> descriptor{};
  };
  struct Count {
    unsigned references;
    bool hostOwned;
    hostapi::tDWORD serId;
  };
  template <int K>
  struct Ops;
  struct Common;

  const Kind* KindOf(hostapi::tDWORD serId) const;
  void Finalize(hostapi::tDWORD serId, void* record);
  void Init(hostapi::tDWORD serId, void* record);
  hostapi::tERROR CopyFields(hostapi::tDWORD serId, void* record, void* source);

  Heap& m_Heap;
  std::array<Kind, 3> m_aKinds;
  mutable std::mutex m_Mutex;  // guards the fields below
  std::unordered_map<void*, Count> m_Counts;
  size_t m_nLive = 0;
  uint64_t m_nCreated = 0;
  uint64_t m_nFreed = 0;
  uint64_t m_nInvalidReleases = 0;
};

}  // namespace ndhost

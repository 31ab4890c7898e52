// HostLocks: the recursive locks the host hands out through
// CreateChildObject (interface id 17). Each belongs to the host and is
// released when the object it was created for is closed, or when the host ends.
//
// Threading: every operation is safe from any thread; Lock blocks until the
// lock is free or already held by the calling thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <hostapi/host.h>

#include "host/host.h"

namespace ndhost {

class LockRegistry;

// One HostLock; word 0 is its table, as for every interface.
struct HostLockObject {
  hostapi::tTable table;
  LockRegistry* registry;
  std::mutex mutex;
  std::condition_variable released;
  std::thread::id holder;  // default id: nobody
  unsigned depth = 0;
};

class LockRegistry {
 public:
  // A new lock for `owner` (an object's word 0, or the root).
  hostapi::tIface* Create(const void* owner);
  void ReleaseOwnedBy(const void* owner);
  void ReleaseAll();
  LockStats Stats() const;

 private:
  static hostapi::tERROR NDCALL Lock(hostapi::tIface* lock, hostapi::tDWORD arg);
  static hostapi::tERROR NDCALL Unlock(hostapi::tIface* lock, hostapi::tDWORD arg);
  static const hostapi::tFn kTable[hostapi::kLockSlotCount];

  mutable std::mutex m_Mutex;
  std::multimap<const void*, std::unique_ptr<HostLockObject>> m_Locks;
  uint64_t m_nCreated = 0;
  std::atomic<uint64_t> m_nInvalidUnlocks{0};
};

}  // namespace ndhost

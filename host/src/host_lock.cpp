#include "host_lock.h"

#include <cstddef>
#include <type_traits>

#include <hostapi/errors.h>

namespace ndhost {

static_assert(std::is_standard_layout_v<HostLockObject> && offsetof(HostLockObject, table) == 0);

const hostapi::tFn LockRegistry::kTable[hostapi::kLockSlotCount] = {
    reinterpret_cast<hostapi::tFn>(&LockRegistry::Lock),
    reinterpret_cast<hostapi::tFn>(&LockRegistry::Unlock),
};

hostapi::tERROR NDCALL LockRegistry::Lock(hostapi::tIface* iface, hostapi::tDWORD) {
  auto* lock = reinterpret_cast<HostLockObject*>(iface);
  const auto me = std::this_thread::get_id();
  std::unique_lock guard(lock->mutex);
  // Ends when the holder unlocks. The module holds a HostLock only while it
  // compares and keeps the IP address table; the host calls it makes meanwhile
  // (heap, time, trace) take no HostLock, so the holder always gets to Unlock.
  lock->released.wait(guard, [&] { return lock->depth == 0 || lock->holder == me; });
  lock->holder = me;
  ++lock->depth;
  return hostapi::errOK;
}

hostapi::tERROR NDCALL LockRegistry::Unlock(hostapi::tIface* iface, hostapi::tDWORD) {
  auto* lock = reinterpret_cast<HostLockObject*>(iface);
  std::unique_lock guard(lock->mutex);
  if (lock->depth == 0 || lock->holder != std::this_thread::get_id()) {
    ++lock->registry->m_nInvalidUnlocks;
    return hostapi::errPARAMETER_INVALID;
  }
  if (--lock->depth == 0) {
    lock->holder = {};
    guard.unlock();
    lock->released.notify_one();
  }
  return hostapi::errOK;
}

hostapi::tIface* LockRegistry::Create(const void* owner) {
  auto lock = std::make_unique<HostLockObject>();
  lock->table = kTable;
  lock->registry = this;
  auto* iface = reinterpret_cast<hostapi::tIface*>(lock.get());
  std::lock_guard guard(m_Mutex);
  m_Locks.emplace(owner, std::move(lock));
  ++m_nCreated;
  return iface;
}

void LockRegistry::ReleaseOwnedBy(const void* owner) {
  std::lock_guard guard(m_Mutex);
  m_Locks.erase(owner);
}

void LockRegistry::ReleaseAll() {
  std::lock_guard guard(m_Mutex);
  m_Locks.clear();
}

LockStats LockRegistry::Stats() const {
  std::lock_guard guard(m_Mutex);
  return {m_Locks.size(), m_nCreated, m_nInvalidUnlocks.load()};
}

}  // namespace ndhost

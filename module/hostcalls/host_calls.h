// Typed calls of the host's system interface and HostLock slots.
#pragma once

#include <hostapi/abi.h>
#include <hostapi/host.h>

namespace host {

// The interface both supplies the slot and is the call's first argument, so it must not be null;
// SendToOwner tests its owner before coming here. The argument after msgId is fixed to null.
inline hostapi::tERROR SendMsg(hostapi::tIface* sys, hostapi::tDWORD msgClass,
                               hostapi::tDWORD msgId, void* buffer, hostapi::tDWORD* size) {
  return hostapi::Slot<hostapi::tSendMsg>(sys, hostapi::kSysSendMsg)(sys, msgClass, msgId,
                                                                     nullptr, buffer, size);
}
// The last two arguments are fixed to 0, so a caller chooses only the iid.
inline hostapi::tERROR CreateChildObject(hostapi::tIface* sys, hostapi::tIface** object,
                                         hostapi::tDWORD iid) {
  return hostapi::Slot<hostapi::tCreateChildObject>(sys, hostapi::kSysCreateChildObject)(
      sys, object, iid, 0, 0);
}
// The size is a 32-bit byte count, so cHostStringVector::Reserve multiplies in 64 bits and refuses
// a larger result first. Callers test both the code and *block.
inline hostapi::tERROR Alloc(hostapi::tIface* sys, void** block, hostapi::tDWORD size) {
  return hostapi::Slot<hostapi::tHostAlloc>(sys, hostapi::kSysHostAlloc)(sys, block, size);
}
// A null old is passed for a first block: an empty cHostString reserving 10 characters asks for
// (10 + 1) * 2 = 22 bytes. After a refusal old still belongs to the caller, who must keep or free
// it.
inline hostapi::tERROR Realloc(hostapi::tIface* sys, void** block, void* old,
                               hostapi::tDWORD size) {
  return hostapi::Slot<hostapi::tHostRealloc>(sys, hostapi::kSysHostRealloc)(sys, block, old,
                                                                             size);
}
// The block must go back through the interface it came from, which is why cMemChunk stores
// m_pHeapOwner.
inline hostapi::tERROR Free(hostapi::tIface* sys, void* block) {
  return hostapi::Slot<hostapi::tHostFree>(sys, hostapi::kSysHostFree)(sys, block);
}
// Shares its function type with Unlock; the slot and the last argument, 1 here and 0 there, tell
// them apart.
inline hostapi::tERROR Lock(hostapi::tIface* lock) {
  return hostapi::Slot<hostapi::tLockFn>(lock, hostapi::kLockLock)(lock, 1);
}
inline hostapi::tERROR Unlock(hostapi::tIface* lock) {
  return hostapi::Slot<hostapi::tLockFn>(lock, hostapi::kLockUnlock)(lock, 0);
}

// Root object operations.
inline hostapi::tERROR CreateSerializable(hostapi::tRoot* root, hostapi::tDWORD id, void** record) {
  return hostapi::Slot<hostapi::tCreateSerializable>(root, hostapi::kRootCreateSerializable)(
      root, id, record);
}
inline hostapi::tERROR DestroySerializable(hostapi::tRoot* root, void* record) {
  return hostapi::Slot<hostapi::tDestroySerializable>(root, hostapi::kRootDestroySerializable)(
      root, record);
}
inline hostapi::tERROR AddRefSerializable(hostapi::tRoot* root, void* record) {
  return hostapi::Slot<hostapi::tAddRefSerializable>(root, hostapi::kRootAddRefSerializable)(
      root, record);
}
// The output pointer comes before the id here, the reverse of CreateSerializable.
inline hostapi::tERROR FindSerializableDescriptor(hostapi::tRoot* root,
                                                  const uintptr_t** descriptor,
                                                  hostapi::tDWORD id) {
  return hostapi::Slot<hostapi::tFindSerializableDescriptor>(
      root, hostapi::kRootFindSerializableDescriptor)(root, descriptor, id);
}

}  // namespace host

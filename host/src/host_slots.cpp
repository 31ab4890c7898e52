/*
 * Puts C-callable functions into the two tables the module calls through, and supplies the bodies
 * of the imported functions. A slot recovers its Host from the interface pointer it was given,
 * checks the arguments and passes the work to the Host or to its heap, messages or records; an
 * import is handed its Host directly and may get null. Both kinds run behind AtHostEntry, which
 * turns exceptions into error codes before they reach the module's frames.
 */
#include "host_slots.h"

#include <cstring>
#include <vector>

#include <hostapi/errors.h>
#include <hostapi/netdetect.h>

#include "host/host_strings.h"
#include "host/text.h"
#include "host_entry.h"
#include "host_lock.h"
#include "record_store.h"

namespace ndhost {

using namespace hostapi;

namespace {

// Tables longer than this are no registration a module means.
constexpr tDWORD kMaxTableEntries = 4096;

// Copies the entries so that the registration does not depend on the module's arrays staying in
// place. A null table is accepted with count 0 and gives an empty vector. The count is tested
// before anything is read: 4096 entries pass, 4097 are refused.
template <typename T>
bool CopyTable(const T* table, tDWORD count, std::vector<T>* out) {
  if (count > kMaxTableEntries || (table == nullptr && count != 0)) return false;
  out->assign(table, table + count);
  return true;
}

// Every slot this host does not implement answers this, whatever it was
// called with: the interface comes first in every call, the rest is ignored.
tERROR NDCALL NotImplemented(void*) { return errNOT_IMPLEMENTED; }

}  // namespace

// ---- Root object --------------------------------------------------------------

struct RootSlots {
  // Works because root->iface points at the slots of a RootTable whose owner the Host constructor
  // has set.
  static Host* HostOf(tRoot* root) { return OwnerOfTable<Host>(root->iface); }

  static tERROR NDCALL RegisterInterface(tRoot* root, tDWORD iid, tDWORD pluginId, tDWORD arg3,
                                         tDWORD arg4, tDWORD arg5, const tFn* internalTable,
                                         tDWORD internalCount, const tFn* externalTable,
                                         tDWORD externalCount, const tPropEntry* props,
                                         tDWORD propCount, tDWORD dataSize, tDWORD last);
  static tERROR NDCALL ResolveImport(tRoot* root, tFn* slot, tDWORD pluginId, tDWORD functionId,
                                     tDWORD last);
  static tERROR NDCALL FindSerializableDescriptor(tRoot* root, const uintptr_t** descriptor,
                                                  tDWORD serId);
  static tERROR NDCALL CreateSerializable(tRoot* root, tDWORD serId, void** record);
  static tERROR NDCALL DestroySerializable(tRoot* root, void* record);
  static tERROR NDCALL AddRefSerializable(tRoot* root, void* record);
};

tERROR NDCALL RootSlots::RegisterInterface(tRoot* root, tDWORD iid, tDWORD pluginId, tDWORD arg3,
                                           tDWORD arg4, tDWORD arg5, const tFn* internalTable,
                                           tDWORD internalCount, const tFn* externalTable,
                                           tDWORD externalCount, const tPropEntry* props,
                                           tDWORD propCount, tDWORD dataSize, tDWORD last) {
  Registration r;
  r.iid = iid;
  r.pluginId = pluginId;
  r.arg3 = arg3;
  r.arg4 = arg4;
  r.arg5 = arg5;
  r.internalCount = internalCount;
  r.externalCount = externalCount;
  r.propCount = propCount;
  r.dataSize = dataSize;
  r.last = last;
  // A refused table returns before the Host hears of the call, so the count of registrations and
  // an earlier registration stay as they were.
  if (!CopyTable(internalTable, internalCount, &r.internal) ||
      !CopyTable(externalTable, externalCount, &r.external) || !CopyTable(props, propCount, &r.props))
    return errPARAMETER_INVALID;
  return HostOf(root)->OnRegisterInterface(std::move(r));
}

tERROR NDCALL RootSlots::ResolveImport(tRoot* root, tFn* slot, tDWORD pluginId, tDWORD functionId,
                                       tDWORD) {
  // The last word (2 for HostTrace) is not checked: it selects nothing here.
  if (slot == nullptr) return errPARAMETER_INVALID;
  // `slot` is written only on success, so a module can preset it and see that nothing was
  // resolved.
  return HostOf(root)->OnResolveImport(slot, pluginId, functionId);
}

tERROR NDCALL RootSlots::FindSerializableDescriptor(tRoot* root, const uintptr_t** descriptor,
                                                    tDWORD serId) {
  // This slot and the three after it go straight to the record store, without taking the Host's
  // m_Mutex.
  return HostOf(root)->m_pRecords->FindDescriptor(serId, descriptor);
}

tERROR NDCALL RootSlots::CreateSerializable(tRoot* root, tDWORD serId, void** record) {
  return HostOf(root)->m_pRecords->Create(serId, record);
}

tERROR NDCALL RootSlots::DestroySerializable(tRoot* root, void* record) {
  return HostOf(root)->m_pRecords->Destroy(record);
}

tERROR NDCALL RootSlots::AddRefSerializable(tRoot* root, void* record) {
  return HostOf(root)->m_pRecords->AddRef(record);
}

// Every slot first gets NotImplemented, so a call to one the host lacks gets an error code instead
// of jumping through a null pointer. The real entries must therefore be written after the loop.
void HostSlots::FillRootTable(RootTable& table) {
  for (tFn& slot : table.slots) slot = reinterpret_cast<tFn>(&NotImplemented);
  table.slots[kRootRegisterInterface] =
      TableEntry<tRegisterInterface>(&GuardedEntry<&RootSlots::RegisterInterface>::Call);
  table.slots[kRootResolveImport] = TableEntry<tResolveImport>(&GuardedEntry<&RootSlots::ResolveImport>::Call);
  table.slots[kRootFindSerializableDescriptor] =
      TableEntry<tFindSerializableDescriptor>(&GuardedEntry<&RootSlots::FindSerializableDescriptor>::Call);
  table.slots[kRootCreateSerializable] =
      TableEntry<tCreateSerializable>(&GuardedEntry<&RootSlots::CreateSerializable>::Call);
  table.slots[kRootDestroySerializable] =
      TableEntry<tDestroySerializable>(&GuardedEntry<&RootSlots::DestroySerializable>::Call);
  table.slots[kRootAddRefSerializable] =
      TableEntry<tAddRefSerializable>(&GuardedEntry<&RootSlots::AddRefSerializable>::Call);
}

// ---- System interface ------------------------------------------------------------

struct SysSlots {
  // `sys` serves twice: its table leads to the Host, and ObjectOfSystemInterface turns its address
  // into the object the call is made for. A copy of the interface word kept elsewhere would give
  // the wrong object.
  static Host* HostOf(tIface* sys) { return OwnerOf<Host>(sys); }

  static tERROR NDCALL SendMsg(tIface* sys, tDWORD msgClass, tDWORD msgId, void* context, void* buffer,
                               tDWORD* size) {
    Message message{msgClass, msgId, ObjectOfSystemInterface(sys), context, buffer, size};
    return HostOf(sys)->m_Messages.Send(message);
  }
  static tERROR NDCALL CreateChildObject(tIface* sys, tIface** object, tDWORD iid, tDWORD, tDWORD) {
    // The object becomes the owner of the new lock, which is how CloseObject later finds and
    // releases it.
    return HostOf(sys)->OnCreateChildObject(ObjectOfSystemInterface(sys), object, iid);
  }
  static tERROR NDCALL HostAlloc(tIface* sys, void** block, tDWORD size) {
    if (block == nullptr) return errPARAMETER_INVALID;
    *block = HostOf(sys)->m_Heap.Allocate(size);
    // A full heap is answered with errBUFFER_TOO_SMALL here; errNO_ROOM comes only from an
    // allocation of the host's own that throws inside the guard.
    return *block != nullptr ? errOK : errBUFFER_TOO_SMALL;
  }
  // On failure *block is null and `old` stays allocated, as with realloc:
  // a caller that keeps the old pointer in *block sees no room, never a
  // block smaller than it asked for.
  static tERROR NDCALL HostRealloc(tIface* sys, void** block, void* old, tDWORD size) {
    if (block == nullptr) return errPARAMETER_INVALID;
    // Tells an `old` the heap does not accept from a lack of room, which a null result alone could
    // not.
    bool invalid = false;
    *block = HostOf(sys)->m_Heap.Reallocate(old, size, &invalid);
    if (invalid) return errPARAMETER_INVALID;
    return *block != nullptr ? errOK : errBUFFER_TOO_SMALL;
  }
  static tERROR NDCALL HostFree(tIface* sys, void* block) {
    // The heap itself says whether it accepted the block, so a pointer it rejects becomes an error
    // code for the module.
    return HostOf(sys)->m_Heap.Free(block) ? errOK : errPARAMETER_INVALID;
  }
};

// Same order as for the root table: the fallback goes into every slot first, then the five
// implemented ones replace it.
void HostSlots::FillSysTable(SysTable& table) {
  for (tFn& slot : table.slots) slot = reinterpret_cast<tFn>(&NotImplemented);
  table.slots[kSysSendMsg] = TableEntry<tSendMsg>(&GuardedEntry<&SysSlots::SendMsg>::Call);
  table.slots[kSysCreateChildObject] = TableEntry<tCreateChildObject>(&GuardedEntry<&SysSlots::CreateChildObject>::Call);
  table.slots[kSysHostAlloc] = TableEntry<tHostAlloc>(&GuardedEntry<&SysSlots::HostAlloc>::Call);
  table.slots[kSysHostRealloc] = TableEntry<tHostRealloc>(&GuardedEntry<&SysSlots::HostRealloc>::Call);
  table.slots[kSysHostFree] = TableEntry<tHostFree>(&GuardedEntry<&SysSlots::HostFree>::Call);
}

// ---- Imported functions --------------------------------------------------------------

tERROR HostSlots::Trace(Host* host, void* object, tDWORD level, const char* format, va_list values) {
  if (host == nullptr) return errNO_TRACE;
  // A trace the host has no memory to keep is lost, and said so.
  return AtHostEntry([&] { return host->OnTrace(object, level, format, values); });
}

tERROR HostSlots::Now(Host* host, uint64_t* now) {
  if (now == nullptr) return errPARAMETER_INVALID;
  // The module may still hold the function after its host has gone. Writing 0 gives it the same
  // "no time" value that OnNow uses for an absent clock.
  if (host == nullptr) {
    *now = 0;
    return errNO_ROOT;
  }
  return AtHostEntry([&] { return host->OnNow(now); });
}

tERROR HostSlots::StringToBuffer(Host* host, char* buffer, tDWORD bufferSize, tDWORD codePage,
                                 const uint16_t* source, tDWORD sourceBytes, tDWORD sourceCodePage,
                                 tDWORD, tDWORD* length) {
  // The flags word (0x10000 from the module) selects nothing here.
  if (host == nullptr) return errNO_ROOT;
  // Only UTF-16 to one of the host's 8-bit code pages is converted. Any other pair is refused
  // before `buffer` or `length` is touched.
  if (!IsHost8BitCodePage(codePage) || sourceCodePage != kCodePageUtf16) return errNOT_SUPPORTED;
  return AtHostEntry([&] { return ConvertToBuffer(buffer, bufferSize, source, sourceBytes, length); });
}

// Puts `text`, converted to UTF-16, in place of the range given by `start` and `count`. Null text
// with zero bytes is valid and stands for an empty replacement; null text with a byte count is
// refused.
tERROR HostSlots::BufferToString(Host* host, tHostString* string, tDWORD start, tDWORD count,
                                 const char* text, tDWORD textBytes, tDWORD codePage) {
  if (host == nullptr) return errNO_ROOT;
  if (string == nullptr || (text == nullptr && textBytes != 0)) return errPARAMETER_INVALID;
  if (!IsHost8BitCodePage(codePage)) return errNOT_SUPPORTED;
  // Zero textBytes with a text means it ends at its NUL: "abc" with 0 gives 3 bytes, with 2 only
  // "ab". A non-zero count is taken as it is, so the caller must have that many readable bytes.
  const size_t bytes = text == nullptr ? 0 : textBytes != 0 ? textBytes : std::strlen(text);
  return AtHostEntry([&] {
    // The conversion sits inside the guard as well, because it allocates: running out of memory
    // there becomes errNO_ROOM. The new text comes from the host's heap, where the module can free
    // it.
    return ReplaceInHostString(host->m_Heap, *string, start, count,
                               Utf8ToUtf16(std::string_view(text != nullptr ? text : "", bytes)));
  });
}

}  // namespace ndhost

/*
 * Builds a function table, handler and descriptor for each of three record kinds and counts
 * references to records by address. The table pointer in a record's head leads back to the store
 * through the table's owner, so the table functions need no context but the record. Create enters
 * a block with count one, AddRef raises it, and Destroy finalises and frees a host-created block
 * at zero. Copy and reset calls arrive through the table and end in CopyFields, Finalize and Init,
 * which depend on the kind's id.
 */
#include "record_store.h"

#include <cstring>

#include <hostapi/errors.h>

#include "host/host_strings.h"

namespace ndhost {

using namespace hostapi;

namespace {

// Index k stands for the same kind here, in kKindSizes, in Ops<k> and in m_aKinds[k], so the order
// must agree. A further kind also needs its Fill call in the constructor and its cases in Finalize
// and CopyFields.
constexpr tDWORD kKindIds[3] = {SER_PROXY_ADDRESS, SER_PROXY_ADDRESS_REQUEST, SER_INET_SERVER_URLS_REQUEST};
constexpr tDWORD kKindSizes[3] = {sizeof(tProxyAddress), sizeof(tProxyAddressRequest),
                                  sizeof(tInetServerUrlsRequest)};

// Asks the record through its own table, so the answer is right for a record with a table other
// than the host's too. The record must not be null.
bool IsBasedOnThroughTable(void* record, tDWORD serId) {
  return Slot<tSerIsBasedOn>(record, kSerIsBasedOn)(record, serId);
}

// The view points into the string's own text and lasts no longer than that; a null text gives an
// empty view whatever the length says.
std::u16string_view UnitsOf(const tHostString& s) {
  if (s.text == nullptr) return {};
  return {reinterpret_cast<const char16_t*>(s.text), s.length};
}

}  // namespace

// The operations every kind shares; the record's table names its store.
struct RecordStore::Common {
  // Relies on the owner that the constructor sets beside the slots, so the record must carry a
  // host table.
  static RecordStore* StoreOf(void* record) { return OwnerOf<RecordStore>(record); }
  static tDWORD IdOf(void* record) { return Slot<tSerGetSerId>(record, kSerGetSerId)(record); }

  // The source decides whether it fits: its IsBasedOn is asked for this record's id, so a
  // host-made proxy address is refused as the source of a request. errorFlag only selects which of
  // the two mismatch codes comes back, and checkOnly stops before a field is touched.
  static tERROR NDCALL CopyFrom(void* record, void* source, bool errorFlag, bool checkOnly) {
    if (source == nullptr) return errPARAMETER_INVALID;
    const tDWORD id = IdOf(record);
    if (!IsBasedOnThroughTable(source, id)) return errorFlag ? errRECORD_MISMATCH_ERROR : errRECORD_MISMATCH;
    if (checkOnly) return errOK;
    return StoreOf(record)->CopyFields(id, record, source);
  }
  static tERROR NDCALL CopyTo(void* record, void* destination, bool errorFlag) {
    if (destination == nullptr) return errPARAMETER_INVALID;
    // The copy runs as the destination's own CopyFrom, so its table judges the match and writes
    // its fields.
    return Slot<tSerCopyFrom>(destination, kSerCopyFrom)(destination, record, errorFlag, false);
  }
  static tERROR NDCALL Reset(void* record) {
    auto* head = static_cast<tRecordHead*>(record);
    const tDWORD header = head->header;
    const tDWORD id = IdOf(record);
    // Finalize has to come first: Init zeroes the fields without releasing them, and the strings
    // or proxy they point to would be lost.
    StoreOf(record)->Finalize(id, record);
    StoreOf(record)->Init(id, record);
    head->header = header;
    return errOK;
  }
  static tDWORD NDCALL Zero(void*) { return 0; }
  static void NDCALL Nothing(void*) {}

  static tERROR NDCALL HandlerInit(tIface* iface, void* record, tDWORD) {
    // The cast holds because the table is the first member of Handler, so an interface pointer is
    // also the address of its Handler.
    auto* handler = reinterpret_cast<Handler*>(iface);
    if (record == nullptr) return errPARAMETER_INVALID;
    // Old field values are overwritten, not released, and the head is left for the caller to set.
    handler->store->Init(handler->serId, record);
    return errOK;
  }
  static tERROR NDCALL HandlerFinalize(tIface* iface, void* record) {
    auto* handler = reinterpret_cast<Handler*>(iface);
    if (record == nullptr) return errPARAMETER_INVALID;
    handler->store->Finalize(handler->serId, record);
    return errOK;
  }
  static tERROR NDCALL HandlerNotImplemented(tIface*) { return errNOT_IMPLEMENTED; }
  static const tFn kHandlerTable[kHandlerSlotCount];
};

const tFn RecordStore::Common::kHandlerTable[kHandlerSlotCount] = {
    reinterpret_cast<tFn>(&HandlerInit),
    reinterpret_cast<tFn>(&HandlerNotImplemented),
    reinterpret_cast<tFn>(&HandlerFinalize),
};

// The operations that differ by kind K (index into kKindIds).
template <int K>
struct RecordStore::Ops {
  // Table entries are plain function pointers without state, so each K gets functions of its own
  // with the kind built in.
  static tDWORD NDCALL GetSerId(void*) { return kKindIds[K]; }
  static bool NDCALL IsBasedOn(void*, tDWORD id) { return id == kKindIds[K] || id == SER_ANY; }
  static tDWORD NDCALL GetSize(void*) { return kKindSizes[K]; }

  static void Fill(tFn* slots) {
    slots[kSerGetSerId] = TableEntry<tSerGetSerId>(&GetSerId);
    slots[kSerIsBasedOn] = TableEntry<tSerIsBasedOn>(&IsBasedOn);
    slots[kSerCopyFrom] = TableEntry<tSerCopyFrom>(&Common::CopyFrom);
    slots[kSerCopyTo] = TableEntry<tSerCopyTo>(&Common::CopyTo);
    slots[kSerGetSize] = TableEntry<tSerGetSize>(&GetSize);
    slots[5] = reinterpret_cast<tFn>(&Common::Zero);
    slots[6] = reinterpret_cast<tFn>(&Common::Nothing);
    slots[kSerReset] = TableEntry<tSerReset>(&Common::Reset);
    slots[8] = reinterpret_cast<tFn>(&Common::Nothing);
    slots[9] = reinterpret_cast<tFn>(&Common::Nothing);
    slots[10] = reinterpret_cast<tFn>(&Common::Zero);
    slots[11] = reinterpret_cast<tFn>(&Common::Zero);
  }
};

RecordStore::RecordStore(Heap& heap) : m_Heap(heap) {
  Ops<0>::Fill(m_aKinds[0].table.slots);
  Ops<1>::Fill(m_aKinds[1].table.slots);
  Ops<2>::Fill(m_aKinds[2].table.slots);
  for (size_t k = 0; k < m_aKinds.size(); ++k) {
    Kind& kind = m_aKinds[k];
    kind.serId = kKindIds[k];
    kind.size = kKindSizes[k];
    // This is how StoreOf gets from a record to its store. Records and descriptors point into
    // m_aKinds, so the store must outlive them and stay at its address.
    kind.table.owner = this;
    kind.handler = Handler{Common::kHandlerTable, this, kind.serId};
    // Words 0 and 1 name the kind for whoever reads them; word 4 the handler.
    kind.descriptor[0] = kind.serId;
    kind.descriptor[1] = kind.size;
    kind.descriptor[kDescriptorHandlerWord] = reinterpret_cast<uintptr_t>(&kind.handler);
  }
}

const RecordStore::Kind* RecordStore::KindOf(tDWORD serId) const {
  for (const Kind& kind : m_aKinds)
    if (kind.serId == serId) return &kind;
  return nullptr;
}

tTable RecordStore::TableOf(tDWORD serId) const {
  const Kind* kind = KindOf(serId);
  return kind != nullptr ? kind->table.slots : nullptr;
}

tERROR RecordStore::FindDescriptor(tDWORD serId, const uintptr_t** descriptor) {
  if (descriptor == nullptr) return errPARAMETER_INVALID;
  const Kind* kind = KindOf(serId);
  // An unknown id leaves the caller's pointer as it was, whereas Create sets it to null.
  if (kind == nullptr) return errNOT_SUPPORTED;
  *descriptor = kind->descriptor.data();
  return errOK;
}

tERROR RecordStore::Create(tDWORD serId, void** record) {
  if (record == nullptr) return errPARAMETER_INVALID;
  *record = nullptr;
  const Kind* kind = KindOf(serId);
  if (kind == nullptr) return errNOT_SUPPORTED;
  void* block = m_Heap.Allocate(kind->size);
  if (block == nullptr) return errNO_ROOM;
  auto* head = static_cast<tRecordHead*>(block);
  head->table = kind->table.slots;
  head->header = kHostRecordHeader;
  std::lock_guard lock(m_Mutex);
  // The creator holds the first reference, and the id is kept so that Destroy can finalise without
  // asking the record.
  m_Counts[block] = Count{1, true, serId};
  ++m_nLive;
  ++m_nCreated;
  *record = block;
  return errOK;
}

tERROR RecordStore::Destroy(void* record) {
  if (record == nullptr) return errPARAMETER_INVALID;
  Count count;
  {
    std::lock_guard lock(m_Mutex);
    auto it = m_Counts.find(record);
    if (it == m_Counts.end()) {
      ++m_nInvalidReleases;
      return errPARAMETER_INVALID;
    }
    // An entry in the map has at least one reference, so this cannot wrap. After Create and one
    // AddRef the count is 2: the first Destroy leaves 1 and returns here, the second reaches 0 and
    // goes on.
    if (--it->second.references != 0) return errOK;
    count = it->second;
    // Erasing under the lock lets just one caller reach the release below; a further Destroy of
    // the same address finds no entry and counts as invalid.
    m_Counts.erase(it);
    if (count.hostOwned) {
      --m_nLive;
      ++m_nFreed;
    }
  }
  // Outside the lock: finalising a request destroys its proxy record.
  if (count.hostOwned) {
    Finalize(count.serId, record);
    m_Heap.Free(record);
  }
  return errOK;
}

tERROR RecordStore::AddRef(void* record) {
  if (record == nullptr) return errPARAMETER_INVALID;
  std::lock_guard lock(m_Mutex);
  // A known record keeps its entry, so a host record goes from 1 to 2. An unknown address enters
  // as lent with 0 and becomes 1; its id stays 0 because a lent record is not finalised here.
  auto [it, inserted] = m_Counts.try_emplace(record, Count{0, false, 0});
  ++it->second.references;
  return errOK;
}

RecordStats RecordStore::Stats() const {
  std::lock_guard lock(m_Mutex);
  size_t lent = 0;
  // Counts lent records, not references: one record lent twice adds 1.
  for (const auto& [record, count] : m_Counts) lent += count.hostOwned ? 0 : 1;
  return {m_nLive, m_nCreated, m_nFreed, lent, m_nInvalidReleases};
}

void RecordStore::Finalize(tDWORD serId, void* record) {
  switch (serId) {
    case SER_PROXY_ADDRESS: {
      auto* r = static_cast<tProxyAddress*>(record);
      ReleaseHostString(m_Heap, r->host);
      break;
    }
    case SER_PROXY_ADDRESS_REQUEST: {
      auto* r = static_cast<tProxyAddressRequest*>(record);
      ReleaseHostString(m_Heap, r->url);
      // Drops one reference, so a proxy that is also held elsewhere survives. The pointer is
      // cleared afterwards so that finalising again does not release it twice.
      if (r->proxy != nullptr) Destroy(r->proxy);
      r->proxy = nullptr;
      break;
    }
    case SER_INET_SERVER_URLS_REQUEST:
      ReleaseStringVector(m_Heap, static_cast<tInetServerUrlsRequest*>(record)->urls);
      break;
    default:
      break;
  }
}

void RecordStore::Init(tDWORD serId, void* record) {
  const Kind* kind = KindOf(serId);
  if (kind == nullptr) return;
  // Everything after the head; the head (table, header) stays as it is.
  std::memset(static_cast<char*>(record) + sizeof(tRecordHead), 0, kind->size - sizeof(tRecordHead));
}

tERROR RecordStore::CopyFields(tDWORD serId, void* record, void* source) {
  // Failures inside the copy are not reported, as with the module's records:
  // a string that gets no room keeps its text.
  switch (serId) {
    case SER_PROXY_ADDRESS: {
      auto* to = static_cast<tProxyAddress*>(record);
      const auto* from = static_cast<const tProxyAddress*>(source);
      // Both sides are the same record when it is copied onto itself, or when two requests share
      // one proxy.
      if (to != from) {
        // The text is taken out first, so rewriting the destination cannot disturb the units being
        // read.
        const std::u16string text(UnitsOf(from->host));
        ReplaceInHostString(m_Heap, to->host, 0, kWholeString, text);
      }
      to->port = from->port;
      break;
    }
    case SER_PROXY_ADDRESS_REQUEST: {
      auto* to = static_cast<tProxyAddressRequest*>(record);
      const auto* from = static_cast<const tProxyAddressRequest*>(source);
      if (to == from) break;
      const std::u16string text(UnitsOf(from->url));
      ReplaceInHostString(m_Heap, to->url, 0, kWholeString, text);
      // The proxy is copied by content, not shared: null in the source drops the destination's,
      // and an existing one is reused. A source proxy of another kind leaves the destination's as
      // it is.
      if (from->proxy == nullptr) {
        if (to->proxy != nullptr) Destroy(to->proxy);
        to->proxy = nullptr;
      } else if (IsBasedOnThroughTable(from->proxy, SER_PROXY_ADDRESS)) {
        void* proxy = to->proxy;
        // If Create fails, to->proxy stays null and the step below is skipped.
        if (proxy == nullptr && !Failed(Create(SER_PROXY_ADDRESS, &proxy))) to->proxy = static_cast<tProxyAddress*>(proxy);
        if (to->proxy != nullptr)
          Slot<tSerCopyFrom>(to->proxy, kSerCopyFrom)(to->proxy, from->proxy, false, false);
      }
      break;
    }
    case SER_INET_SERVER_URLS_REQUEST:
      CopyStringVector(m_Heap, static_cast<tInetServerUrlsRequest*>(record)->urls,
                       static_cast<const tInetServerUrlsRequest*>(source)->urls);
      break;
    default:
      break;
  }
  return errOK;
}

}  // namespace ndhost

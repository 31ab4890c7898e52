// The cSerializable side of the records the module exchanges with the host:
// the common head, calls through a record's own table, and the 12-slot table
// that each record type gets from SerializableTable.
//
// A record's table is an explicit array indexed by hostapi::SerializableSlot,
// every entry taking the record first; it holds no destructor (the module
// destroys its own records with non-virtual code, the host destroys the ones
// it created). Records built by the host carry the host's table, so the
// module always calls another record through that record's own table.
// Threading: records are used by one thread at a time; nothing here locks.
#pragma once

#include <cstddef>

#include <hostapi/abi.h>
#include <hostapi/errors.h>
#include <hostapi/records.h>

// The head every record starts with.
struct cSerializable {
  // A record the module builds: its table, m_dwHeader 1.
  explicit cSerializable(hostapi::tTable table) : m_pTable(table) {}
  cSerializable(const cSerializable&) = delete;
  cSerializable& operator=(const cSerializable&) = delete;

  hostapi::tTable m_pTable;
  // The host's word; the module reads it only to keep it across Reset.
  hostapi::tDWORD m_dwHeader = 1;
};

static_assert(sizeof(cSerializable) == sizeof(hostapi::tRecordHead));
static_assert(offsetof(cSerializable, m_pTable) == offsetof(hostapi::tRecordHead, table));
static_assert(offsetof(cSerializable, m_dwHeader) == offsetof(hostapi::tRecordHead, header));

// Calls through the table of `record` (any record, the host's as well).
namespace ser {
hostapi::tDWORD GetSerId(void* record);
bool IsBasedOn(void* record, hostapi::tDWORD id);
hostapi::tERROR CopyFrom(void* record, void* source, bool errorFlag, bool checkOnly);
hostapi::tERROR CopyTo(void* record, void* destination, bool errorFlag);
hostapi::tERROR Reset(void* record);
}  // namespace ser

// The table entries that are the same for every record.
namespace ser_slots {
// Slot 3: the destination's CopyFrom (destination, this record, error flag, 0).
hostapi::tERROR NDCALL CopyTo(void* record, void* destination, bool errorFlag);
// Slots 5, 10 and 11.
using tZero = hostapi::tDWORD(NDCALL*)(void* record);
hostapi::tDWORD NDCALL Zero(void* record);
// Slots 6, 8 and 9.
using tNothing = void(NDCALL*)(void* record);
void NDCALL Nothing(void* record);
// Slot 7: finalises and initialises the record in place through the handler
// the host names for its id, keeping m_dwHeader. The host's answer when it
// knows no descriptor; 0x8000006B without a root object.
hostapi::tERROR NDCALL Reset(void* record);
// The first test of every CopyFrom: 0 when `source` is based on `id`, else the
// mismatch code that the error flag selects; errPARAMETER_INVALID for no
// source. CopyTo to no destination answers the same through it.
hostapi::tERROR CheckSource(void* source, hostapi::tDWORD id, bool errorFlag);
}  // namespace ser_slots

// The table of record type R, which provides kSerId and
// CopyFields(const R& source) (the copy of its own fields, failures inside not
// reported).
template <class R>
struct SerializableTable {
  static hostapi::tDWORD NDCALL GetSerId(void*) { return R::kSerId; }
  static bool NDCALL IsBasedOn(void*, hostapi::tDWORD id) {
    return id == R::kSerId || id == hostapi::SER_ANY;
  }
  static hostapi::tERROR NDCALL CopyFrom(void* record, void* source, bool errorFlag,
                                         bool checkOnly) {
    const hostapi::tERROR r = ser_slots::CheckSource(source, R::kSerId, errorFlag);
    if (hostapi::Failed(r) || checkOnly) return r;
    static_cast<R*>(record)->CopyFields(*static_cast<const R*>(source));
    return hostapi::errOK;
  }
  static hostapi::tDWORD NDCALL GetSize(void*) { return sizeof(R); }

  static hostapi::tTable Get() {
    using hostapi::TableEntry;
    using ser_slots::tNothing;
    using ser_slots::tZero;
    static const hostapi::tFn table[hostapi::kSerSlotCount] = {
        TableEntry<hostapi::tSerGetSerId>(&GetSerId),         // 0
        TableEntry<hostapi::tSerIsBasedOn>(&IsBasedOn),       // 1
        TableEntry<hostapi::tSerCopyFrom>(&CopyFrom),         // 2
        TableEntry<hostapi::tSerCopyTo>(&ser_slots::CopyTo),  // 3
        TableEntry<hostapi::tSerGetSize>(&GetSize),           // 4
        TableEntry<tZero>(&ser_slots::Zero),                  // 5
        TableEntry<tNothing>(&ser_slots::Nothing),            // 6
        TableEntry<hostapi::tSerReset>(&ser_slots::Reset),    // 7
        TableEntry<tNothing>(&ser_slots::Nothing),            // 8
        TableEntry<tNothing>(&ser_slots::Nothing),            // 9
        TableEntry<tZero>(&ser_slots::Zero),                  // 10
        TableEntry<tZero>(&ser_slots::Zero),                  // 11
    };
    return table;
  }
};

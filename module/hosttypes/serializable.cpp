/*
 * Calls reach a record through the table it carries, so the module's records and the host's are
 * handled alike. The CopyTo slot turns the copy round: the destination's own CopyFrom does the
 * work, and in a module record that tests the source with CheckSource before any field is copied.
 * Reset needs the root object, through which the host finds a handler by the record's id; that
 * handler then rebuilds the record in place.
 */
#include "hosttypes/serializable.h"

#include <hostapi/host.h>

#include "hostcalls/host_calls.h"
#include "hostcalls/module_state.h"

using hostapi::tDWORD;
using hostapi::tERROR;

namespace ser {

// The record must not be null here, in IsBasedOn or in Reset: these three call through its table
// without a test.
tDWORD GetSerId(void* record) {
  return hostapi::Slot<hostapi::tSerGetSerId>(record, hostapi::kSerGetSerId)(record);
}
bool IsBasedOn(void* record, tDWORD id) {
  return hostapi::Slot<hostapi::tSerIsBasedOn>(record, hostapi::kSerIsBasedOn)(record, id);
}
// A null record has no table to call through.
tERROR CopyFrom(void* record, void* source, bool errorFlag, bool checkOnly) {
  if (!record) return hostapi::errPARAMETER_INVALID;
  return hostapi::Slot<hostapi::tSerCopyFrom>(record, hostapi::kSerCopyFrom)(record, source,
                                                                             errorFlag, checkOnly);
}
tERROR CopyTo(void* record, void* destination, bool errorFlag) {
  if (!record) return hostapi::errPARAMETER_INVALID;
  return hostapi::Slot<hostapi::tSerCopyTo>(record, hostapi::kSerCopyTo)(record, destination,
                                                                         errorFlag);
}
tERROR Reset(void* record) {
  return hostapi::Slot<hostapi::tSerReset>(record, hostapi::kSerReset)(record);
}

}  // namespace ser

namespace ser_slots {

tERROR NDCALL CopyTo(void* record, void* destination, bool errorFlag) {
  return ser::CopyFrom(destination, record, errorFlag, false);
}

tDWORD NDCALL Zero(void*) { return 0; }

void NDCALL Nothing(void*) {}

// A descriptor without a handler is taken as no descriptor.
tERROR NDCALL Reset(void* record) {
  hostapi::tRoot* root = RootObject();
  if (!root) return hostapi::errNO_ROOT;
  const uintptr_t* descriptor = nullptr;
  const tERROR found = host::FindSerializableDescriptor(root, &descriptor, ser::GetSerId(record));
  if (!descriptor) return found;
  auto* handler = reinterpret_cast<hostapi::tIface*>(descriptor[hostapi::kDescriptorHandlerWord]);
  if (!handler) return found;
  auto* head = static_cast<cSerializable*>(record);
  // Saved before the handler runs, since finalising and initialising may overwrite it, and put
  // back even when the initialisation fails.
  const tDWORD header = head->m_dwHeader;
  hostapi::Slot<hostapi::tHandlerFinalize>(handler, hostapi::kHandlerFinalize)(handler, record);
  const tERROR r =
      hostapi::Slot<hostapi::tHandlerInit>(handler, hostapi::kHandlerInit)(handler, record, 0);
  head->m_dwHeader = header;
  return r;
}

tERROR CheckSource(void* source, tDWORD id, bool errorFlag) {
  if (!source) return hostapi::errPARAMETER_INVALID;
  // The source answers through its own table, so a record built by the host decides by the host's
  // rule.
  if (ser::IsBasedOn(source, id)) return hostapi::errOK;
  return errorFlag ? hostapi::errRECORD_MISMATCH_ERROR : hostapi::errRECORD_MISMATCH;
}

}  // namespace ser_slots

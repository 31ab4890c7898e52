/*
 * Fills the callback, method and property tables and passes them to the host's root object to
 * register the NETDETECT interface. The tables are file-level statics, filled before the host sees
 * them and also readable through the accessors at the end. The internal table leads straight to
 * the object callbacks, while the external one holds forwarders that go back through the table in
 * the object itself.
 */
#include "registration.h"

#include <hostapi/errors.h>
#include <hostapi/host.h>
#include <hostapi/netdetect.h>

#include "netdetect_object.h"
#include "netdetect_methods.h"
#include "hostcalls/trace.h"

namespace {

using hostapi::tDWORD;
using hostapi::tERROR;
using hostapi::tFn;

// An empty 8-bit string: the value of the second property.
const char kEmptyText[1] = "";

// Static storage starts as zeros, so a slot that FillInternalTable does not set stays null.
hostapi::tFn g_InternalTable[hostapi::kInternalTableSize];
hostapi::tFn g_ExternalTable[hostapi::kNetDetectSlotCount];
hostapi::tPropEntry g_Properties[hostapi::kPropertyCount];
bool g_ExternalTableFilled = false;

// External method table: entry k passes the host's call on, arguments
// unchanged, to method k through the object's own iNetDetect table.
tERROR NDCALL ExternalIsInetAvailable(void* object) {
  // Relies on the object's table word being set, which ObjectConstruct does only for a non-zero
  // flag.
  return hostapi::Slot<hostapi::tIsInetAvailable>(object, hostapi::kIsInetAvailable)(object);
}
tERROR NDCALL ExternalReservedMethod(void* object) {
  return hostapi::Slot<hostapi::tReservedMethod>(object, hostapi::kReservedMethod)(object);
}
tERROR NDCALL ExternalGetLastIpAddrChange(void* object, tDWORD* time) {
  return hostapi::Slot<hostapi::tGetLastIpAddrChange>(object, hostapi::kGetLastIpAddrChange)(
      object, time);
}
tERROR NDCALL ExternalSubscribe(void* object, hostapi::tBOOL inet) {
  return hostapi::Slot<hostapi::tSubscribe>(object, hostapi::kSubscribe)(object, inet);
}
tERROR NDCALL ExternalUnsubscribe(void* object, hostapi::tBOOL inet) {
  return hostapi::Slot<hostapi::tUnsubscribe>(object, hostapi::kUnsubscribe)(object, inet);
}

// Erases the signature so that differing functions fit one table; a caller has to cast back to the
// real type before the call.
template <typename F>
tFn AsTableEntry(F f) {
  return reinterpret_cast<tFn>(f);
}

void FillProperties() {
  g_Properties[0] = {hostapi::kPropertyId1, 2, 4, 4, 0, 0};
  g_Properties[1] = {hostapi::kPropertyId2, reinterpret_cast<uintptr_t>(kEmptyText), 1, 12, 0, 0};
}

void FillInternalTable() {
  g_InternalTable[hostapi::kObjectConstruct] = AsTableEntry(&ObjectConstruct);
  g_InternalTable[hostapi::kObjectInit] = AsTableEntry(&ObjectInit);
  g_InternalTable[hostapi::kObjectInitDone] = AsTableEntry(&ObjectInitDone);
  g_InternalTable[hostapi::kObjectClose] = AsTableEntry(&ObjectClose);
}

void FillExternalTable() {
  g_ExternalTable[hostapi::kIsInetAvailable] = AsTableEntry(&ExternalIsInetAvailable);
  g_ExternalTable[hostapi::kReservedMethod] = AsTableEntry(&ExternalReservedMethod);
  g_ExternalTable[hostapi::kGetLastIpAddrChange] = AsTableEntry(&ExternalGetLastIpAddrChange);
  g_ExternalTable[hostapi::kSubscribe] = AsTableEntry(&ExternalSubscribe);
  g_ExternalTable[hostapi::kUnsubscribe] = AsTableEntry(&ExternalUnsubscribe);
}

}  // namespace

tERROR RegisterNetDetect(hostapi::tRoot* root) {
  FillProperties();
  FillInternalTable();
  // A repeated registration skips this table once it is complete, whereas the other two are
  // rewritten with the same values.
  if (!g_ExternalTableFilled) {
    FillExternalTable();
    g_ExternalTableFilled = true;
  }
  // The data size leaves out the host's header: with 4-byte pointers the object takes 40 bytes, 12
  // of them header, so 28 are passed.
  tERROR code = hostapi::Slot<hostapi::tRegisterInterface>(root, hostapi::kRootRegisterInterface)(
      root, hostapi::IID_NETDETECT, hostapi::PID_NETDETECT, 0, 2, 70, g_InternalTable,
      hostapi::kInternalTableSize, g_ExternalTable, hostapi::kNetDetectSlotCount, g_Properties,
      hostapi::kPropertyCount, kNetDetectDataSize, 0);
  // Only a negative code is a failure; NetDetectEntryPoint applies the same test and then answers
  // 0 to the host.
  if (code < 0) Trace(root, kTraceFatal, "NetDetect(IID_NETDETECT) registered [%terr]", code);
  return code;
}

const hostapi::tFn* InternalCallbackTable() { return g_InternalTable; }
const hostapi::tFn* ExternalMethodTable() { return g_ExternalTable; }
const hostapi::tPropEntry* PropertyTable() { return g_Properties; }

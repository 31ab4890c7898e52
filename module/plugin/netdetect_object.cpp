// The NetDetect object: the host's callbacks and the five methods.
#include <hostapi/errors.h>
#include <hostapi/netdetect.h>
#include <win32/bound_library.h>
#include <win32/kernel.h>

#include <utility>

#include "detect/detector.h"
#include "hostcalls/host_boundary.h"
#include "hostcalls/host_calls.h"
#include "hostcalls/trace.h"
#include "ip_monitor.h"
#include "module_detectors.h"
#include "netdetect_methods.h"
#include "netdetect_object.h"

namespace {

using hostapi::tERROR;
using IpHlpApiLibrary = win32::BoundLibrary<win32::GetIpAddrTableFn>;

NetDetect* AsNetDetect(void* object) { return static_cast<NetDetect*>(object); }

const hostapi::tFn g_NetDetectTable[hostapi::kNetDetectSlotCount] = {
    hostapi::TableEntry<hostapi::tIsInetAvailable>(&IsInetAvailable),
    hostapi::TableEntry<hostapi::tReservedMethod>(&ReservedMethod),
    hostapi::TableEntry<hostapi::tGetLastIpAddrChange>(&GetLastIpAddrChangeMethod),
    hostapi::TableEntry<hostapi::tSubscribe>(&Subscribe),
    hostapi::TableEntry<hostapi::tUnsubscribe>(&Unsubscribe),
};

}  // namespace

hostapi::tTable NetDetectTable() { return g_NetDetectTable; }

// Every callback and method below is an entry of the host's into the module:
// its body runs inside AnswerAtEntry, which answers an exception with the
// entry's failure code. Methods with a failure answer of their own give it
// (IsInetAvailable: not available; GetLastIpAddrChange: the refused block's
// code); the others answer the host's out-of-memory code.

tERROR NDCALL ObjectConstruct(void* object, hostapi::tDWORD flag) {
  return AnswerAtEntry(object, "ObjectConstruct", hostapi::errNO_ROOM, [&] {
    if (object != nullptr && flag != 0) {
      NetDetect* self = AsNetDetect(object);
      self->header.iface = NetDetectTable();
      self->header.sys = DefaultObjTable();
    }
    return tERROR(0);
  });
}

// An allocation refused on the way (the platform's library registry and
// critical section allocate too) is answered with the host's out-of-memory
// code, the one it gives itself for an object it cannot allocate. The object
// then has no Detector: its methods answer 0x800000C7 and ObjectClose
// releases what was made.
tERROR NDCALL ObjectInit(void* object) {
  NetDetect* self = AsNetDetect(object);
  return AnswerAtEntry(self, "ObjectInit", hostapi::errNO_ROOM, [&] {
    self->m_dwOsMajorVersion = win32::GetVersion() & 0xFF;
    // The object's layout keeps the library and the function as plain words
    // (the host's zero-filled memory): the reference is released into them
    // here and taken back by ObjectClose.
    auto ipHlpApi = IpHlpApiLibrary::Load("iphlpapi.dll", {"GetIpAddrTable"});
    self->m_pfnGetIpAddrTable = ipHlpApi.Function<win32::GetIpAddrTableFn>();
    self->m_hIpHlpApi = ipHlpApi.Release();
    tERROR code = host::CreateChildObject(self->Sys(), &self->m_pLock, hostapi::IID_HOSTLOCK);
    // Created whatever the lock's code.
    self->m_pDetector = new Detector(ModuleEndedDetectors());
    return code;
  });
}

tERROR NDCALL ObjectInitDone(void* object) {
  NetDetect* self = AsNetDetect(object);
  return AnswerAtEntry(self, "ObjectInitDone", hostapi::errNO_ROOM, [&] {
    if (self->m_pDetector != nullptr) self->m_pDetector->SetOwner(&self->header);
    return tERROR(0);
  });
}

tERROR NDCALL ObjectClose(void* object) {
  NetDetect* self = AsNetDetect(object);
  return AnswerAtEntry(self, "ObjectClose", hostapi::errNO_ROOM, [&] {
    if (self->m_pDetector != nullptr) {
      // Ends its thread and releases its resources, now or later.
      ModuleEndedDetectors().Close(self->m_pDetector);
      self->m_pDetector = nullptr;
    }
    self->m_pfnGetIpAddrTable = nullptr;
    win32::UniqueLibrary(std::exchange(self->m_hIpHlpApi, nullptr)).Reset();
    if (self->m_pIpAddrTable != nullptr) {
      host::Free(self->Sys(), self->m_pIpAddrTable);
      self->m_pIpAddrTable = nullptr;
    }
    // m_pLock belongs to the host.
    return tERROR(0);
  });
}

tERROR NDCALL IsInetAvailable(void* object) {
  return AnswerAtEntry(object, "IsInetAvailable", hostapi::errINET_NOT_AVAILABLE, [&] {
    Detector* detector = AsNetDetect(object)->m_pDetector;
    if (detector == nullptr) return hostapi::errNO_DETECTOR;
    return detector->IsInetAvailable() ? 0 : hostapi::errINET_NOT_AVAILABLE;
  });
}

// Answers a constant: nothing in it can throw.
tERROR NDCALL ReservedMethod(void*) { return hostapi::errRESERVED_METHOD; }

tERROR NDCALL GetLastIpAddrChangeMethod(void* object, hostapi::tDWORD* lastChangeTime) {
  return AnswerAtEntry(object, "GetLastIpAddrChange", hostapi::errBUFFER_TOO_SMALL,
                       [&] { return GetLastIpAddrChange(AsNetDetect(object), lastChangeTime); });
}

tERROR NDCALL Subscribe(void* object, hostapi::tBOOL inet) {
  return AnswerAtEntry(object, "Subscribe", hostapi::errNO_ROOM, [&] {
    Detector* detector = AsNetDetect(object)->m_pDetector;
    if (detector == nullptr) return hostapi::errNO_DETECTOR;
    detector->Subscribe(inet != 0);
    return tERROR(0);
  });
}

tERROR NDCALL Unsubscribe(void* object, hostapi::tBOOL inet) {
  return AnswerAtEntry(object, "Unsubscribe", hostapi::errNO_ROOM, [&] {
    Detector* detector = AsNetDetect(object)->m_pDetector;
    if (detector == nullptr) return hostapi::errNO_DETECTOR;
    detector->Unsubscribe(inet != 0);
    return tERROR(0);
  });
}

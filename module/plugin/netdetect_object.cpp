// The NetDetect object: the host's callbacks and the five methods.
#include <hostapi/errors.h>
#include <hostapi/netdetect.h>
#include <win32/kernel.h>

#include <new>

#include "detect/detector.h"
#include "hostcalls/host_calls.h"
#include "ip_monitor.h"
#include "netdetect_methods.h"
#include "netdetect_object.h"
#include "hostcalls/trace.h"

namespace {

using hostapi::tERROR;

NetDetect* AsNetDetect(void* object) { return static_cast<NetDetect*>(object); }

template <typename F>
hostapi::tFn Entry(F f) {
  return reinterpret_cast<hostapi::tFn>(f);
}

const hostapi::tFn g_NetDetectTable[hostapi::kNetDetectSlotCount] = {
    Entry(&IsInetAvailable), Entry(&ReservedMethod), Entry(&GetLastIpAddrChangeMethod),
    Entry(&Subscribe), Entry(&Unsubscribe),
};

}  // namespace

hostapi::tTable NetDetectTable() { return g_NetDetectTable; }

tERROR NDCALL ObjectConstruct(void* object, hostapi::tDWORD flag) {
  if (object != nullptr && flag != 0) {
    NetDetect* self = AsNetDetect(object);
    self->header.iface = NetDetectTable();
    self->header.sys = DefaultObjTable();
  }
  return 0;
}

// No C++ exception may reach the host: an allocation refused on the way (the
// platform's library registry and critical section allocate too) is answered
// with the host's out-of-memory code, the one it gives itself for an object
// it cannot allocate. The object then has no Detector: its methods answer
// 0x800000C7 and ObjectClose releases what was made.
tERROR NDCALL ObjectInit(void* object) {
  NetDetect* self = AsNetDetect(object);
  try {
    self->m_dwOsMajorVersion = win32::GetVersion() & 0xFF;
    self->m_hIpHlpApi = win32::LoadLibraryA("iphlpapi.dll");
    if (self->m_hIpHlpApi != nullptr) {
      self->m_pfnGetIpAddrTable = reinterpret_cast<win32::GetIpAddrTableFn>(
          win32::GetProcAddress(self->m_hIpHlpApi, "GetIpAddrTable"));
    }
    tERROR code = host::CreateChildObject(self->Sys(), &self->m_pLock, hostapi::IID_HOSTLOCK);
    // Created whatever the lock's code.
    self->m_pDetector = new Detector();
    return code;
  } catch (const std::bad_alloc&) {
    Trace(self, kTraceFatal, "ndet\tObjectInit: out of memory, the object has no Detector");
    return hostapi::errNO_ROOM;
  }
}

tERROR NDCALL ObjectInitDone(void* object) {
  NetDetect* self = AsNetDetect(object);
  if (self->m_pDetector != nullptr) self->m_pDetector->SetOwner(self);
  return 0;
}

tERROR NDCALL ObjectClose(void* object) {
  NetDetect* self = AsNetDetect(object);
  if (self->m_pDetector != nullptr) {
    Detector::Close(self->m_pDetector);  // ends its thread and releases its resources
    self->m_pDetector = nullptr;
  }
  if (self->m_hIpHlpApi != nullptr) {
    win32::FreeLibrary(self->m_hIpHlpApi);
    self->m_hIpHlpApi = nullptr;
    self->m_pfnGetIpAddrTable = nullptr;
  }
  if (self->m_pIpAddrTable != nullptr) {
    host::Free(self->Sys(), self->m_pIpAddrTable);
    self->m_pIpAddrTable = nullptr;
  }
  // m_pLock belongs to the host.
  return 0;
}

tERROR NDCALL IsInetAvailable(void* object) {
  Detector* detector = AsNetDetect(object)->m_pDetector;
  if (detector == nullptr) return hostapi::errNO_DETECTOR;
  return detector->IsInetAvailable() ? 0 : hostapi::errINET_NOT_AVAILABLE;
}

tERROR NDCALL ReservedMethod(void*) { return hostapi::errRESERVED_METHOD; }

tERROR NDCALL GetLastIpAddrChangeMethod(void* object, hostapi::tDWORD* lastChangeTime) {
  return GetLastIpAddrChange(AsNetDetect(object), lastChangeTime);
}

tERROR NDCALL Subscribe(void* object, hostapi::tBOOL inet) {
  Detector* detector = AsNetDetect(object)->m_pDetector;
  if (detector == nullptr) return hostapi::errNO_DETECTOR;
  detector->Subscribe(inet != 0);
  return 0;
}

tERROR NDCALL Unsubscribe(void* object, hostapi::tBOOL inet) {
  Detector* detector = AsNetDetect(object)->m_pDetector;
  if (detector == nullptr) return hostapi::errNO_DETECTOR;
  detector->Unsubscribe(inet != 0);
  return 0;
}

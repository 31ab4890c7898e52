// The NetDetect object: what a client of the NETDETECT interface holds.
//
// Layout (a memory format the host relies on): word 0 the iNetDetect table,
// word 1 the system interface table (the host overwrites it with its own
// before ObjectInit), word 2 the host's word, then the object's own data,
// whose size the registration passes to the host.
//
// Ownership: the host allocates and frees the object's memory (zero-filled);
// the object owns m_pDetector and m_pIpAddrTable; m_pLock belongs to the host.
// Threading: methods run on client threads, several at a time; only the kept
// IP address table is guarded (by m_pLock).
#pragma once

#include <cstddef>

#include <hostapi/abi.h>
#include <hostapi/host.h>
#include <win32/iphlpapi.h>

class Detector;

struct NetDetect {
  hostapi::tObjectHeader header;
  hostapi::tIface* m_pLock;
  Detector* m_pDetector;
  win32::GetIpAddrTableFn m_pfnGetIpAddrTable;
  win32::HMODULE m_hIpHlpApi;
  win32::MIB_IPADDRTABLE* m_pIpAddrTable;
  hostapi::tDWORD m_dwLastChangeTime;
  hostapi::tDWORD m_dwOsMajorVersion;

  // The system interface of the object: the address of its word 1.
  hostapi::tIface* Sys() { return hostapi::SystemInterfaceOf(this); }
};

// The size of the object's own data, behind the host's header.
inline constexpr hostapi::tDWORD kNetDetectDataSize =
    sizeof(NetDetect) - sizeof(hostapi::tObjectHeader);

static_assert(offsetof(NetDetect, m_pLock) == sizeof(hostapi::tObjectHeader));
static_assert(sizeof(void*) != 4 || offsetof(NetDetect, m_pLock) == 12);
static_assert(sizeof(void*) != 4 || offsetof(NetDetect, m_pDetector) == 16);
static_assert(sizeof(void*) != 4 || offsetof(NetDetect, m_pfnGetIpAddrTable) == 20);
static_assert(sizeof(void*) != 4 || offsetof(NetDetect, m_hIpHlpApi) == 24);
static_assert(sizeof(void*) != 4 || offsetof(NetDetect, m_pIpAddrTable) == 28);
static_assert(sizeof(void*) != 4 || offsetof(NetDetect, m_dwLastChangeTime) == 32);
static_assert(sizeof(void*) != 4 || offsetof(NetDetect, m_dwOsMajorVersion) == 36);
static_assert(sizeof(void*) != 4 || kNetDetectDataSize == 28);

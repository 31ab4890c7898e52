// The IP address table monitor: method 2 of iNetDetect, GetLastIpAddrChange.
//
// Each call reads the system's IPv4 address table, compares it with the copy
// the NetDetect object kept from the previous call and, when they differ,
// keeps the new copy and dates the change with the host's current time.
// Nothing watches the table between calls.
//
// Threading: called on client threads, several at a time. Reading and
// sanitizing use the call's own buffer; the comparison, the change time and
// the kept copy are touched under the object's HostLock when it can be taken.
// Ownership: the kept copy (m_pIpAddrTable) lives on the host heap and belongs
// to the object; ObjectClose frees it.
#pragma once

#include <cstdint>

#include <hostapi/abi.h>
#include <win32/iphlpapi.h>

#include "netdetect_object.h"

// Writes the time of the last change of the table (Unix seconds, 0 for none)
// to *p_pdwLastChangeTime. Answers a host error code, non-negative on success.
hostapi::tERROR GetLastIpAddrChange(NetDetect* object, hostapi::tDWORD* p_pdwLastChangeTime);

// Rewrites unused1 and wType of every entry so that the comparison sees only
// what matters on this system version. Does nothing for a null table.
void SanitizeIpAddrTable(const NetDetect* object, win32::MIB_IPADDRTABLE* table);

// Traces `table` (or "table empty" for null) at the detail level.
void DumpIpAddrTable(const NetDetect* object, const win32::MIB_IPADDRTABLE* table,
                     const char* label, hostapi::tDWORD time);

// A host time (10-ns units since 1 January of year 1, 0 for no time) as Unix
// seconds: 0 for no time, 0x7FFFFFFF when it does not fit in 31 bits.
hostapi::tDWORD HostTimeToUnixSeconds(uint64_t hostTime);

// "iphlpapi.dll": the IPv4 address table.
#pragma once

#include "kernel.h"

namespace win32 {

inline constexpr WORD MIB_IPADDR_PRIMARY = 0x0001;
inline constexpr WORD MIB_IPADDR_DYNAMIC = 0x0004;
inline constexpr WORD MIB_IPADDR_DISCONNECTED = 0x0008;
inline constexpr WORD MIB_IPADDR_DELETED = 0x0040;
inline constexpr WORD MIB_IPADDR_TRANSIENT = 0x0080;

struct MIB_IPADDRROW {
  DWORD dwAddr;       // network byte order
  DWORD dwIndex;      // interface index
  DWORD dwMask;       // network byte order
  DWORD dwBCastAddr;  // as Windows fills it: 1 when the broadcast address has the low bit set
  DWORD dwReasmSize;
  WORD unused1;
  WORD wType;
};
static_assert(sizeof(MIB_IPADDRROW) == 24);

struct MIB_IPADDRTABLE {
  DWORD dwNumEntries;
  MIB_IPADDRROW table[1];
};

// (table, address of its size in bytes, sort): 0, or ERROR_INSUFFICIENT_BUFFER
// with *size set to the size needed.
using GetIpAddrTableFn = DWORD(WINAPI*)(MIB_IPADDRTABLE* table, DWORD* size, BOOL sort);

// (handle, request): with a request whose hEvent is an event, ERROR_IO_PENDING,
// and the event is signalled once, at the next change of the IPv4 addresses;
// call again for the change after that. *handle is the system's, not closed.
using NotifyAddrChangeFn = DWORD(WINAPI*)(HANDLE* handle, OVERLAPPED* overlapped);
// Ends a request of NotifyAddrChange that is still pending.
using CancelIPChangeNotifyFn = BOOL(WINAPI*)(OVERLAPPED* overlapped);

}  // namespace win32

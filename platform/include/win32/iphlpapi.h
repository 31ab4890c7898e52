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

// One notification of a change of the IPv4 address table. With an
// OVERLAPPED whose hEvent is an event: answers ERROR_IO_PENDING, resets the
// event and signals it once, at the first change after the call (the Linux
// stand-in also counts a link that is added, removed, or goes up or down,
// since on Windows that connects or disconnects the link's addresses).
// Call again to be told of the next change. *handle receives a handle of the
// system's that the caller must not close.
using NotifyAddrChangeFn = DWORD(WINAPI*)(HANDLE* handle, OVERLAPPED* overlapped);
// Ends the pending notification of `overlapped`: TRUE when there was one.
using CancelIPChangeNotifyFn = BOOL(WINAPI*)(OVERLAPPED* overlapped);

}  // namespace win32

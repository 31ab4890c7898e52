// Linux side of the platform layer.
// GetIpAddrTable of "iphlpapi.dll", over the kernel's IPv4 address list.
#pragma once

#include <vector>

#include <win32/iphlpapi.h>

namespace win32::detail {

// The rows of GetIpAddrTable, read on `fd` (a NETLINK_ROUTE socket, or a
// test's socketpair end), unsorted. A dump that a concurrent change
// interrupted is read again a few times. False when a dump failed.
bool ReadIpAddrRows(int fd, std::vector<MIB_IPADDRROW>& rows);

// One MIB_IPADDRROW per IPv4 address of the machine (of the calling thread's
// network namespace), the entry count first. Answers ERROR_INVALID_PARAMETER
// for a null size, ERROR_INSUFFICIENT_BUFFER with *size set to the size
// needed when the table is null or too small, and leaves *size as it was on
// success. Unsorted (the kernel's order) unless `sort` is TRUE: then
// ascending by address. Thread-safe: each call reads the table of the calling
// thread's namespace (link_cache.h), as new as the kernel's last
// notification.
DWORD WINAPI GetIpAddrTable(MIB_IPADDRTABLE* table, DWORD* size, BOOL sort);

}  // namespace win32::detail

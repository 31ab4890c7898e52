// Linux side of the platform layer.
// Internal to the platform: the ICMP echo functions that "iphlpapi.dll" and
// "icmp.dll" export (icmp_echo.cpp). See win32/icmpapi.h for their contract.
//
// Each handle owns one Linux ICMP socket: a raw one when the process may open
// it, else an ICMP datagram socket (net.ipv4.ping_group_range). Threading:
// any thread; one handle may serve several threads at once (each send then
// waits for its own reply, told apart by sequence number).
#pragma once

#include <win32/icmpapi.h>

namespace win32::detail {

HANDLE WINAPI IcmpCreateFile();
DWORD WINAPI IcmpSendEcho(HANDLE icmp, IPAddr destination, LPVOID requestData, WORD requestSize,
                          IP_OPTION_INFORMATION* requestOptions, LPVOID replyBuffer,
                          DWORD replySize, DWORD timeout);
BOOL WINAPI IcmpCloseHandle(HANDLE icmp);

}  // namespace win32::detail

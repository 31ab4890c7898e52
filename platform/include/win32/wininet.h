// "wininet.dll": whether the machine has a network connection, and of what kind.
// The module loads it with LoadLibraryA and finds the function with
// GetProcAddress; the declaration is here for tests and benchmarks.
#pragma once

#include "kernel.h"

namespace win32 {

inline constexpr DWORD INTERNET_CONNECTION_MODEM = 0x01;
inline constexpr DWORD INTERNET_CONNECTION_LAN = 0x02;
inline constexpr DWORD INTERNET_CONNECTION_PROXY = 0x04;
inline constexpr DWORD INTERNET_RAS_INSTALLED = 0x10;
inline constexpr DWORD INTERNET_CONNECTION_OFFLINE = 0x20;
inline constexpr DWORD INTERNET_CONNECTION_CONFIGURED = 0x40;

// TRUE when a non-loopback interface is up, has carrier and an IPv4 address.
// *flags (when not null) gets the kind of every link found up and running,
// whatever the result:
//  - INTERNET_CONNECTION_LAN: an Ethernet-like link (Ethernet, Wi-Fi,
//    InfiniBand) that is not point-to-point;
//  - INTERNET_CONNECTION_MODEM: a point-to-point link (ppp, tun, tunnels);
//  - INTERNET_CONNECTION_CONFIGURED: some non-loopback interface has an IPv4
//    address, up or not;
//  - INTERNET_CONNECTION_PROXY: the process environment names an HTTP proxy
//    (http_proxy, https_proxy or all_proxy, either case), the Linux way of
//    configuring one for the system's programs; set only with a result of TRUE;
//  - INTERNET_RAS_INSTALLED: always, since "rasapi32.dll" is part of this
//    system;
//  - INTERNET_CONNECTION_OFFLINE: never; Linux has no "work offline" switch.
// A link of another kind (neither) still makes the result TRUE, with no kind bit.
// A non-zero `reserved` answers FALSE with ERROR_INVALID_PARAMETER.
// Threading: any thread; it reads the namespace of the calling thread.
BOOL WINAPI InternetGetConnectedState(DWORD* flags, DWORD reserved);
using InternetGetConnectedStateFn = BOOL(WINAPI*)(DWORD* flags, DWORD reserved);

}  // namespace win32

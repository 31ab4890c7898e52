// "sensapi.dll": whether the network is alive. Loaded by the module at run
// time; declared here for tests and benchmarks.
#pragma once

#include "kernel.h"

namespace win32 {

inline constexpr DWORD NETWORK_ALIVE_LAN = 0x1;
inline constexpr DWORD NETWORK_ALIVE_WAN = 0x2;
inline constexpr DWORD NETWORK_ALIVE_AOL = 0x4;  // never set

// From the same facts as InternetGetConnectedState: TRUE when a non-loopback
// interface is up, has carrier and an IPv4 address. *flags gets
// NETWORK_ALIVE_LAN for such an Ethernet-like link and NETWORK_ALIVE_WAN for
// such a point-to-point link (0 when the result is FALSE). A null `flags`
// answers FALSE with ERROR_INVALID_PARAMETER.
// Directly after InternetGetConnectedState on the same thread (a few
// milliseconds) it answers from the interface list that call read, so a probe
// pass reads the kernel once.
// Threading: any thread; it reads the namespace of the calling thread.
BOOL WINAPI IsNetworkAlive(DWORD* flags);
using IsNetworkAliveFn = BOOL(WINAPI*)(DWORD* flags);

}  // namespace win32

// "rasapi32.dll": dial-up (RAS) connections, in the layouts of RAS version 4.01.
// Every point-to-point link (ppp, tun, ip tunnels) is one connection, named
// after its interface; it is RASCS_Connected while the link is up and has
// carrier and RASCS_Disconnected otherwise. Loaded by the module at run time;
// declared here for tests and benchmarks.
#pragma once

#include <cstddef>

#include "kernel.h"

namespace win32 {

using HRASCONN = HANDLE;  // pointer-sized: 4 bytes in the 32-bit layout

inline constexpr DWORD RAS_MaxEntryName = 256;
inline constexpr DWORD RAS_MaxDeviceType = 16;
inline constexpr DWORD RAS_MaxDeviceName = 128;
inline constexpr DWORD RAS_MaxPhoneNumber = 128;
inline constexpr DWORD MAX_PATH = 260;

inline constexpr DWORD ERROR_INVALID_SIZE = 632;  // dwSize is not that of this layout

using RASCONNSTATE = DWORD;
inline constexpr RASCONNSTATE RASCS_Connected = 0x2000;
inline constexpr RASCONNSTATE RASCS_Disconnected = 0x2001;

struct RASCONNA {
  DWORD dwSize;  // sizeof(RASCONNA), set by the caller in the first entry
  HRASCONN hrasconn;
  char szEntryName[RAS_MaxEntryName + 1];
  char szDeviceType[RAS_MaxDeviceType + 1];  // "modem" for ppp, "vpn" for tunnels
  char szDeviceName[RAS_MaxDeviceName + 1];
  char szPhonebook[MAX_PATH];
  DWORD dwSubEntry;
};

struct RASCONNSTATUSA {
  DWORD dwSize;  // sizeof(RASCONNSTATUSA), set by the caller
  RASCONNSTATE rasconnstate;
  DWORD dwError;
  char szDeviceType[RAS_MaxDeviceType + 1];
  char szDeviceName[RAS_MaxDeviceName + 1];
  char szPhoneNumber[RAS_MaxPhoneNumber + 1];
};

// The 4.01 layouts; RASCONNA is larger in a 64-bit build, as on 64-bit Windows.
static_assert(sizeof(void*) != 4 || sizeof(RASCONNA) == 676);
static_assert(sizeof(void*) != 4 || offsetof(RASCONNA, hrasconn) == 4);
static_assert(sizeof(void*) != 4 || offsetof(RASCONNA, szEntryName) == 8);
static_assert(sizeof(void*) != 4 || offsetof(RASCONNA, szDeviceType) == 265);
static_assert(sizeof(void*) != 4 || offsetof(RASCONNA, szDeviceName) == 282);
static_assert(sizeof(void*) != 4 || offsetof(RASCONNA, szPhonebook) == 411);
static_assert(sizeof(void*) != 4 || offsetof(RASCONNA, dwSubEntry) == 672);
static_assert(sizeof(RASCONNSTATUSA) == 288);
static_assert(offsetof(RASCONNSTATUSA, rasconnstate) == 4);
static_assert(offsetof(RASCONNSTATUSA, dwError) == 8);
static_assert(offsetof(RASCONNSTATUSA, szDeviceType) == 12);
static_assert(offsetof(RASCONNSTATUSA, szDeviceName) == 29);
static_assert(offsetof(RASCONNSTATUSA, szPhoneNumber) == 158);

// (entries, address of the buffer size in bytes, address of the count).
// entries[0].dwSize must be sizeof(RASCONNA) (else ERROR_INVALID_SIZE); a
// null `entries` with *cb 0 asks for the size. When more connections exist
// than *cb holds: ERROR_BUFFER_TOO_SMALL, *cb the size needed, *count the
// number of connections. On success *count entries are filled and *cb is
// their size in bytes. Null cb or count: ERROR_INVALID_PARAMETER.
DWORD WINAPI RasEnumConnectionsA(RASCONNA* entries, DWORD* cb, DWORD* count);
using RasEnumConnectionsAFn = DWORD(WINAPI*)(RASCONNA* entries, DWORD* cb, DWORD* count);

// status->dwSize must be sizeof(RASCONNSTATUSA) (else ERROR_INVALID_SIZE);
// a handle that names no point-to-point link: ERROR_INVALID_HANDLE.
// Right after RasEnumConnectionsA on the same thread (a few milliseconds) it
// answers from the interface list that call read.
DWORD WINAPI RasGetConnectStatusA(HRASCONN connection, RASCONNSTATUSA* status);
using RasGetConnectStatusAFn = DWORD(WINAPI*)(HRASCONN connection, RASCONNSTATUSA* status);

}  // namespace win32

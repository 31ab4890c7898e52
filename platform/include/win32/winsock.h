// Windows Sockets: start-up and clean-up. The socket calls themselves come
// with the code that uses them.
#pragma once

#include "kernel.h"

namespace win32 {

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};

// Counts start-ups; every successful WSAStartup takes one reference that one
// WSACleanup gives back.
int WINAPI WSAStartup(WORD versionRequested, WSADATA* data);
int WINAPI WSACleanup();

inline constexpr int SOCKET_ERROR = -1;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;

// The socket error of the calling thread; the same value as GetLastError.
int WINAPI WSAGetLastError();
void WINAPI WSASetLastError(int error);

}  // namespace win32

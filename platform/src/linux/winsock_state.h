// Linux side of the platform layer.
// Internal to the platform: what the socket calls (winsock_sockets.cpp) and
// the start-up count (winsock_startup.cpp) tell each other.
#pragma once

#include "win32/winsock_sockets.h"

namespace win32::detail {

// True while at least one WSAStartup has not been matched by a WSACleanup.
// The socket calls fail with WSANOTINITIALISED while it is false, as on
// Windows.
bool WinsockStarted();

// Closes every socket that socket/WSASocketA made and closesocket has not
// closed: what the last WSACleanup does to a process's sockets on Windows.
void CloseEverySocket();

// True when `s` is a socket that socket/WSASocketA made and closesocket has
// not closed.
bool IsOpenSocket(SOCKET s);

// True while the non-blocking connection attempt of `s` has not been seen
// to succeed; Connected records that select saw it succeed.
bool Connecting(SOCKET s);
void Connected(SOCKET s);

}  // namespace win32::detail

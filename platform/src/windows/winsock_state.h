// Windows side of the platform layer.
// What the socket calls (winsock_sockets.cpp) and the start-up
// count (winsock_startup.cpp) tell each other.
#pragma once

namespace win32::detail {

// The last WSACleanup closed every socket of the process: the list of the
// sockets made here forgets them too.
void ForgetEverySocket();

}  // namespace win32::detail

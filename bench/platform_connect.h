// A TCP connection to a loopback port made and closed through the platform
// layer's Windows Sockets calls. Kept in a file of its own: the Windows names
// cannot share a file with Linux's socket headers, whose macros take them over.
#pragma once

#include <cstdint>

namespace ndbench {

// socket + connect (blocking, as the module's probe) + closesocket to
// 127.0.0.1:port, with Windows Sockets started; true when the connection
// was made.
bool PlatformConnectOnce(uint16_t port);

}  // namespace ndbench

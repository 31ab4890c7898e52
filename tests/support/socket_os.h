// Internal to the test peers (tcp_peers.cpp, recording_server.cpp): the few
// calls of the operating system's own sockets that they make, one file per
// system (socket_os_linux.cpp, windows/socket_os.cpp). Plain Linux or Winsock
// calls, never the platform layer under test.
//
// Threading: any thread; each socket belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/tcp_peers.h"

namespace ndtest::os {

// Makes sure the system's sockets can be used (Winsock's start-up, once per
// process); nothing to do on Linux.
void UseSockets();

// A TCP socket bound to `address`:`port` (0: a free one), listening when
// asked; *boundPort gets the port. Throws std::runtime_error when it cannot.
NativeSocket BoundSocket(const std::string& address, uint16_t port, bool listening,
                         uint16_t* boundPort);
void StartListening(NativeSocket s);  // throws std::runtime_error
// The next connection, or kNoSocket when none came within `timeoutMs`.
NativeSocket Accept(NativeSocket listener, int timeoutMs);
void Close(NativeSocket s);
// Closes with a reset (SO_LINGER of 0) instead of an orderly close.
void CloseWithReset(NativeSocket s);

// Sends all of `bytes`; false when the other end went away first. Never
// raises a signal.
bool SendAll(NativeSocket s, const std::string& bytes);
// One read: appends what is there (waiting for it) and answers kOpen, or
// answers how the connection ended.
AcceptedPeer::End ReceiveSome(NativeSocket s, std::string* received);

// Waits up to `timeoutMs` until one of `sockets` is readable (or hung up);
// answers, for each, whether it is. All false after the time-out.
std::vector<bool> WaitReadable(const std::vector<NativeSocket>& sockets, int timeoutMs);

}  // namespace ndtest::os

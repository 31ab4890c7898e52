// Test seams of the socket and ICMP parts of the platform layer: what tests
// read to prove that nothing leaks, and the one choice that root cannot make
// otherwise. The module never includes this header.
#pragma once

#include "kernel.h"
#include "test_seams.h"

namespace win32::test {

// How long a blocking connect waits before it fails with WSAETIMEDOUT.
inline constexpr DWORD kConnectTimeLimitMs = 21000;

// Sockets made by socket/WSASocketA and not yet closed with closesocket.
int OpenSocketCount();

// ICMP handles made by IcmpCreateFile and not yet closed with IcmpCloseHandle.
int OpenIcmpHandleCount();

// Which Linux socket IcmpCreateFile opens. Automatic (the default): a raw
// ICMP socket when the process may open one (root), otherwise an ICMP
// datagram socket, which net.ipv4.ping_group_range must allow for the
// process's group. Datagram: always the datagram socket, so that root can
// test that path too.
enum class IcmpSocketKind { Automatic, Datagram };

namespace raw {
void SetIcmpSocketKind(IcmpSocketKind kind);
void SetNonBlockingFails(bool fails);
}  // namespace raw

// While it lives, IcmpCreateFile opens sockets of `kind`; then Automatic again.
class IcmpSocketKindScope : Scope {
 public:
  explicit IcmpSocketKindScope(IcmpSocketKind kind) { raw::SetIcmpSocketKind(kind); }
  ~IcmpSocketKindScope() { raw::SetIcmpSocketKind(IcmpSocketKind::Automatic); }
};

// While it lives, ioctlsocket(FIONBIO) fails with WSAEINVAL and leaves the
// socket as it was (blocking, for a fresh one).
class NonBlockingFailure : Scope {
 public:
  NonBlockingFailure() { raw::SetNonBlockingFails(true); }
  ~NonBlockingFailure() { raw::SetNonBlockingFails(false); }
};

}  // namespace win32::test

// CPing: one ICMP echo to an IPv4 address, through the system's ICMP
// functions ("iphlpapi.dll", else "icmp.dll") or, when neither supplies them
// or IcmpCreateFile fails, through a raw ICMP socket.
//
// Ownership: the library reference and the Winsock start-up are the object's
// own, taken in the constructor and given back in the destructor; an ICMP
// handle or a socket lives for one ping.
// Threading: an object belongs to the thread that built it (a probe builds
// one on its stack); it has no shared state. Nothing is thrown out of it and
// nothing is traced: the caller traces the outcome.
#pragma once

#include <cstdint>

#include <win32/bound_library.h>
#include <win32/icmpapi.h>
#include <win32/winsock_sockets.h>

class CPing {
 public:
  enum EPingErr : int32_t {
    ePingFailed = 0,   // not sent, or the answer was not a matching echo reply
    ePingTimeout = 1,  // no answer in time, or the destination was unreachable
    ePingOk = 2,       // an echo reply arrived
  };

  CPing();
  ~CPing();
  CPing(const CPing&) = delete;
  CPing& operator=(const CPing&) = delete;

  // p_pDestination: the 16-byte IPv4 socket address that name resolution
  // filled; p_dwTimeout in milliseconds.
  EPingErr Ping(const win32::sockaddr_in* p_pDestination, win32::DWORD p_dwTimeout);
  EPingErr PingByIcmpLibrary(const win32::sockaddr_in* p_pDestination, win32::DWORD p_dwTimeout);
  // Uses none of the fields; needs Winsock started (the constructor does).
  EPingErr PingByRawSocket(const win32::sockaddr_in* p_pDestination, win32::DWORD p_dwTimeout);

 private:
  using IcmpLibrary = win32::BoundLibrary<win32::IcmpCreateFileFn, win32::IcmpSendEchoFn,
                                          win32::IcmpCloseHandleFn>;
  // "iphlpapi.dll" or "icmp.dll" with all three functions, or nothing (every
  // ping then takes the raw socket); chosen once, in the constructor.
  IcmpLibrary m_hIcmpLib;
};

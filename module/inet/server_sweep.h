// ServerSweep: whether the Internet is reachable, found by probing the proxy
// that the host names for the first server URL, or else the servers one after
// another until one answers (server_sweep.cpp); the probe of one server is
// name resolution (resolve_server.cpp), then the kinds of probe that the
// host's flags allow (server_probe.cpp).
//
// Ownership: owned by the Detector, which hands it its owner slot and its
// finish event; both outlive the sweep, and it owns neither.
//
// Threading: runs on DetectionThread and on client threads (IsInetAvailable),
// possibly both at once. It takes no lock; the only state it keeps between
// calls is the host's probe flags, fetched once and kept in an atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <hostapi/abi.h>
#include <hostapi/netdetect.h>
#include <win32/handles.h>
#include <win32/winsock_sockets.h>

#include "hostcalls/owner.h"
#include "inet/host_requests.h"

class ServerSweep {
 public:
  // `owner` is read at each trace and request (null once the object was
  // closed); `finish` is signalled when the Detector ends, which cuts the
  // server list short.
  ServerSweep(tOwner* const& owner, const win32::UniqueEvent& finish)
      : m_Owner(owner), m_Finish(finish), m_Requests(owner) {}
  ServerSweep(const ServerSweep&) = delete;
  ServerSweep& operator=(const ServerSweep&) = delete;

  // True when a server (or the proxy) answered, or when there is none to
  // probe.
  bool Run();

 private:
  // One server: resolution, then the probes that the host's flags allow.
  // True when one of them succeeded.
  bool PingServer(const std::string& host, uint16_t port);
  // The first IPv4 address of host, with port, into address. False after
  // its trace when the name is empty or does not resolve.
  bool ResolveServer(const std::string& host, uint16_t port, win32::SOCKADDR_IN& address);
  // The TCP probe, with the HTTP request on port 80 when the flags ask for
  // it. True when the connection was made (and the request, if any, sent).
  bool ConnectToServer(const win32::SOCKADDR_IN& address, int addressLength,
                       const std::string& host, uint16_t port);

  tOwner* const& m_Owner;
  const win32::UniqueEvent& m_Finish;
  HostRequests m_Requests;
  // Fetched once in the Detector's life (again only while the host answers
  // the marker value itself); both threads store what their host answered.
  std::atomic<hostapi::tDWORD> m_PingFlags{hostapi::pfNotFetched};
};

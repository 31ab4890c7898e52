// Name resolution of a server: host name and port to an IPv4 socket address.
#include "inet/server_sweep.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <win32/winsock_sockets.h>

#include "hostcalls/trace.h"

bool ServerSweep::ResolveServer(const std::string& host, uint16_t port,
                                win32::SOCKADDR_IN& address) {
  const std::string service = std::to_string(port);
  if (host.empty()) {
    Trace(m_Owner, hostapi::trace::kNameNotValid, host.c_str());
    return false;
  }
  win32::ADDRINFOA hints{};
  hints.ai_family = win32::AF_INET;
  hints.ai_socktype = win32::SOCK_STREAM;
  win32::ADDRINFOA* result = nullptr;
  if (win32::getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0) {
    Trace(m_Owner, hostapi::trace::kNameNotResolved, host.c_str());
    return false;
  }
  // The first address only; the list holds 16-byte IPv4 socket addresses.
  std::memcpy(&address, result->ai_addr, std::min(result->ai_addrlen, sizeof(address)));
  win32::freeaddrinfo(result);
  const auto& b = address.sin_addr.S_un.S_un_b;  // network order: the dotted form
  Trace(m_Owner, hostapi::trace::kServerAddress, host.c_str(),
        int{b.s_b1}, int{b.s_b2}, int{b.s_b3}, int{b.s_b4});
  return true;
}

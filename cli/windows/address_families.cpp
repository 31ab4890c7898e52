// Which address families the machine's adapters carry, from
// GetAdaptersAddresses.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

#include "local_facts.h"
#include "windows/system_library.h"

namespace ndcli {

namespace {

using GetAdaptersAddressesFn = ULONG(WINAPI*)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);

// Unique local addresses count as well: fd00::1 and 2001:db8::1 pass, while fe80::1 and ::1 do
// not.
bool IsGlobalIpv6(const SOCKADDR* address) {
  if (address->sa_family != AF_INET6) return false;
  const IN6_ADDR& a = reinterpret_cast<const SOCKADDR_IN6*>(address)->sin6_addr;
  return !IN6_IS_ADDR_LINKLOCAL(&a) && !IN6_IS_ADDR_LOOPBACK(&a);
}

}  // namespace

// True only when the query succeeds and shows usable IPv6 and no IPv4; a missing function or a
// failed query gives false, the same as a machine with IPv4.
bool Ipv6AddressesWithoutIpv4() {
  static const auto getAdaptersAddresses = reinterpret_cast<GetAdaptersAddressesFn>(
      reinterpret_cast<void*>(SystemFunction("iphlpapi.dll", "GetAdaptersAddresses")));
  if (getAdaptersAddresses == nullptr) return false;
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  // Starts as an overflow so that the loop makes its first call.
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The table can grow between the two calls; a few rounds settle it.
  for (int round = 0; round < 3 && result == ERROR_BUFFER_OVERFLOW; ++round) {
    buffer.resize(size);
    // On overflow the call stores the size it needs in `size`, which the next round's resize uses.
    result = getAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return false;
  bool ipv4 = false;
  bool ipv6 = false;
  // The list's nodes and addresses lie inside `buffer`, which must stay unchanged during the walk.
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
       adapter != nullptr; adapter = adapter->Next) {
    if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    const bool up = adapter->OperStatus == IfOperStatusUp;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      const SOCKADDR* address = unicast->Address.lpSockaddr;
      // IPv4 counts even on an adapter that is down, IPv6 only on one that is up.
      ipv4 |= address->sa_family == AF_INET;
      ipv6 |= up && IsGlobalIpv6(address);
    }
  }
  return ipv6 && !ipv4;
}

}  // namespace ndcli

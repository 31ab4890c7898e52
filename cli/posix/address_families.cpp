// Which address families the machine's links carry, from getifaddrs.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "local_facts.h"

namespace ndcli {

namespace {

// An address on a link that is up and running, other than loopback: one on
// a link that is down carries nothing.
bool Counts(const ifaddrs& entry) {
  return entry.ifa_addr != nullptr && (entry.ifa_flags & IFF_LOOPBACK) == 0 && (entry.ifa_flags & IFF_UP) != 0 &&
         (entry.ifa_flags & IFF_RUNNING) != 0;
}

bool IsGlobalIpv6(const sockaddr* address) {
  if (address->sa_family != AF_INET6) return false;
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  return !IN6_IS_ADDR_LINKLOCAL(&a) && !IN6_IS_ADDR_LOOPBACK(&a);
}

}  // namespace

bool Ipv6AddressesWithoutIpv4() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool ipv4 = false;
  bool ipv6 = false;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (!Counts(*entry)) continue;
    ipv4 |= entry->ifa_addr->sa_family == AF_INET;
    ipv6 |= IsGlobalIpv6(entry->ifa_addr);
  }
  freeifaddrs(list);
  return ipv6 && !ipv4;
}

}  // namespace ndcli

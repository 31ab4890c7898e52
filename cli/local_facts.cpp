/*
 * Asks the system two questions about this machine. One function opens an ICMP handle and closes
 * it again without sending anything, and turns a failure into a sentence; an empty string means it
 * worked. The other walks the interface addresses once and tells whether there is IPv6 without
 * IPv4.
 */
#include "local_facts.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <string>

#include <win32/icmpapi.h>
#include <win32/kernel.h>

namespace ndcli {

namespace {

constexpr win32::DWORD kAccessDenied = 5;  // ERROR_ACCESS_DENIED

bool Counts(const ifaddrs& entry) {
  // getifaddrs may list an interface without an address, and the caller reads sa_family through
  // this pointer.
  return entry.ifa_addr != nullptr && (entry.ifa_flags & IFF_LOOPBACK) == 0;
}

bool IsGlobalIpv6(const sockaddr* address) {
  if (address->sa_family != AF_INET6) return false;
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  // A link can give itself a link-local address (fe80::/10) with no router around, so one proves
  // no network.
  return !IN6_IS_ADDR_LINKLOCAL(&a) && !IN6_IS_ADDR_LOOPBACK(&a);
}

}  // namespace

// The module's probe asks the system ICMP functions first and falls back to
// a raw socket; on Linux both need the same right, so one open tells.
std::string IcmpUnusableReason() {
  win32::HMODULE library = win32::LoadLibraryA("iphlpapi.dll");
  if (library == nullptr) return "the system has no ICMP functions";
  auto create = reinterpret_cast<win32::IcmpCreateFileFn>(
      win32::GetProcAddress(library, "IcmpCreateFile"));
  auto close = reinterpret_cast<win32::IcmpCloseHandleFn>(
      win32::GetProcAddress(library, "IcmpCloseHandle"));
  std::string reason;
  if (create == nullptr || close == nullptr) {
    reason = "the system has no ICMP functions";
  } else if (win32::HANDLE icmp = create(); icmp != win32::INVALID_HANDLE_VALUE) {
    close(icmp);
  } else if (win32::GetLastError() == kAccessDenied) {
    reason = "this user may not send ICMP echo requests (needs root, or a group inside "
             "net.ipv4.ping_group_range)";
  } else {
    reason = "no ICMP socket could be opened (error " + std::to_string(win32::GetLastError()) + ")";
  }
  // Freed only after GetLastError was read above, since a later call may replace that code.
  win32::FreeLibrary(library);
  return reason;
}

bool Ipv6AddressesWithoutIpv4() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool ipv4 = false;
  bool ipv6 = false;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (!Counts(*entry)) continue;
    ipv4 |= entry->ifa_addr->sa_family == AF_INET;
    ipv6 |= (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0 &&
            IsGlobalIpv6(entry->ifa_addr);
  }
  freeifaddrs(list);
  return ipv6 && !ipv4;
}

}  // namespace ndcli

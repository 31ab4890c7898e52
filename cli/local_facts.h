// What the command finds out beside the module's traces, where the traces
// alone would mislead: whether this process may use ICMP at all (an
// unanswered echo and one that was never sent trace alike;
// localfacts/icmp_check.h tells), and whether the machine has IPv6 addresses
// but no IPv4 one (the module looks at IPv4 only, so such a LAN is "no
// network" to it).
//
// Threading: called on the command's main thread, before or after the check.
#pragma once

#include <string>

namespace ndcli {

struct LocalFacts {
  // Why ICMP echo requests cannot be sent by this process; empty when they
  // can, or when no ICMP probe was asked for.
  std::string icmpUnusable;
  // A running non-loopback link has a global IPv6 address, and no
  // non-loopback link has an IPv4 address.
  bool ipv6Only = false;
  // No server's name was resolved, and the check waited a resolver's
  // time-out or more for that: no name server answered.
  bool noNameServer = false;
};

bool Ipv6AddressesWithoutIpv4();

}  // namespace ndcli

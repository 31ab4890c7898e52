#include "link_state.h"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <sys/socket.h>

#include <algorithm>

#include "link_cache.h"
#include "netlink_dump.h"

namespace win32::detail {

bool LinkInfo::IsLoopback() const { return (flags & IFF_LOOPBACK) != 0; }
bool LinkInfo::IsPointToPoint() const { return (flags & IFF_POINTOPOINT) != 0; }
bool LinkInfo::IsUpAndRunning() const {
  return (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
}
bool LinkInfo::IsEthernetLike() const {
  switch (hwType) {
    case ARPHRD_ETHER:
    case ARPHRD_EETHER:
    case ARPHRD_IEEE802:
    case ARPHRD_IEEE80211:
    case ARPHRD_INFINIBAND:
      return true;
    default:
      return false;
  }
}

LinkSummary Summarize(const LinkList& links) {
  LinkSummary summary;
  for (const LinkInfo& link : links) {
    if (link.IsLoopback()) continue;
    summary.anyIpv4 |= link.hasIpv4;
    if (!link.IsUpAndRunning()) continue;
    // Point-to-point links stand for dial-up. Every other running link is a
    // LAN when it is Ethernet-like, and also, whatever its type (a GRE or
    // IPIP tunnel, a tun of another type), when it has an IPv4 address: a
    // connection that is neither LAN nor modem would never be swept.
    bool p2p = link.IsPointToPoint();
    bool lan = !p2p && (link.IsEthernetLike() || link.hasIpv4);
    summary.lanRunning |= lan;
    summary.p2pRunning |= p2p;
    summary.connected |= link.hasIpv4;
    summary.lanConnected |= lan && link.hasIpv4;
    summary.p2pConnected |= p2p && link.hasIpv4;
  }
  return summary;
}

namespace {

bool HasIpv4(const netlink::Dumped& dumped, int index) {
  return std::any_of(dumped.addresses.begin(), dumped.addresses.end(),
                     [index](const netlink::Address& address) {
                       return address.family == AF_INET && address.index == index;
                     });
}

// Appends the links of `dumped` to `links`.
void AddLinks(const netlink::Dumped& dumped, LinkList* links) {
  for (const netlink::Link& link : dumped.links) {
    LinkInfo info;
    static_cast<netlink::Link&>(info) = link;
    info.hasIpv4 = HasIpv4(dumped, link.index);
    links->push_back(info);
  }
}

struct ThreadSnapshot {
  LinkList links;  // capacity kept between reads: no allocation in steady state
  std::chrono::steady_clock::time_point takenAt{};
  bool valid = false;
  uint64_t generation = 0;  // of the table `links` was made from
};

ThreadSnapshot& Snapshot() {
  thread_local ThreadSnapshot snapshot;
  return snapshot;
}

}  // namespace

bool ReadLinks(int fd, LinkList* links) {
  netlink::Dumped dumped;
  uint32_t seq = 0;
  if (netlink::DumpTable(fd, &seq, dumped) == netlink::DumpResult::kFailed) return false;
  AddLinks(dumped, links);
  return true;
}

const LinkList& FreshLinks() {
  ThreadSnapshot& snapshot = Snapshot();
  const CachedTable table = CurrentTable();
  if (!snapshot.valid || table.generation != snapshot.generation) {
    snapshot.links.clear();
    if (table.dumped != nullptr) AddLinks(*table.dumped, &snapshot.links);
    snapshot.generation = table.generation;
  }
  snapshot.takenAt = std::chrono::steady_clock::now();
  snapshot.valid = true;
  return snapshot.links;
}

const LinkList& RecentLinks() {
  ThreadSnapshot& snapshot = Snapshot();
  if (snapshot.valid && std::chrono::steady_clock::now() - snapshot.takenAt < kReuseWindow)
    return snapshot.links;
  return FreshLinks();
}

}  // namespace win32::detail

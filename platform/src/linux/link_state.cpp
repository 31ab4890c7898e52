// Linux side of the platform layer.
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

namespace {

bool HasIpv4(const netlink::Dumped& dumped, int index) {
  return std::any_of(dumped.addresses.begin(), dumped.addresses.end(),
                     [index](const netlink::Address& address) {
                       return address.family == AF_INET && address.index == index;
                     });
}

LinkInfo InfoOf(const netlink::Dumped& dumped, const netlink::Link& link) {
  LinkInfo info;
  static_cast<netlink::Link&>(info) = link;
  info.hasIpv4 = HasIpv4(dumped, link.index);
  return info;
}

// Appends the links of `dumped` to `links`.
void AddLinks(const netlink::Dumped& dumped, LinkList* links) {
  for (const netlink::Link& link : dumped.links) links->push_back(InfoOf(dumped, link));
}

LinkSummary Summarize(const netlink::Dumped& dumped) {
  LinkSummary summary;
  for (const netlink::Link& link : dumped.links) {
    const LinkInfo info = InfoOf(dumped, link);
    if (info.IsLoopback()) continue;
    summary.anyIpv4 |= info.hasIpv4;
    if (!info.IsUpAndRunning()) continue;
    // Point-to-point links stand for dial-up. Every other running link is a
    // LAN when it is Ethernet-like, and also, whatever its type (a GRE or
    // IPIP tunnel, a tun of another type), when it has an IPv4 address: a
    // connection that is neither LAN nor modem would never be swept.
    bool p2p = info.IsPointToPoint();
    bool lan = !p2p && (info.IsEthernetLike() || info.hasIpv4);
    summary.lanRunning |= lan;
    summary.p2pRunning |= p2p;
    summary.connected |= info.hasIpv4;
    summary.lanConnected |= lan && info.hasIpv4;
    summary.p2pConnected |= p2p && info.hasIpv4;
  }
  return summary;
}

}  // namespace

LinkSummary CurrentSummary() {
  const CurrentTable table;
  return table.dumped() != nullptr ? Summarize(*table.dumped()) : LinkSummary{};
}

bool ReadLinks(int fd, LinkList* links) {
  netlink::Dumped dumped;
  uint32_t seq = 0;
  if (netlink::DumpTable(fd, &seq, dumped) == netlink::DumpResult::kFailed) return false;
  AddLinks(dumped, links);
  return true;
}

LinkList CurrentLinks() {
  LinkList links;
  const CurrentTable table;
  if (table.dumped() != nullptr) AddLinks(*table.dumped(), &links);
  return links;
}

}  // namespace win32::detail

#include "link_state.h"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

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

void AddLink(const nlmsghdr& msg, LinkList* links) {
  if (msg.nlmsg_type != RTM_NEWLINK || msg.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
  auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&msg));
  LinkInfo link;
  link.index = info->ifi_index;
  link.flags = info->ifi_flags;
  link.hwType = info->ifi_type;
  netlink::ForEachAttribute(msg, sizeof(ifinfomsg),
                            [&link](unsigned short type, const unsigned char* data, size_t size) {
                              if (type != IFLA_IFNAME) return;
                              size_t n = std::min(size, sizeof(link.name) - 1);
                              std::memcpy(link.name, data, n);
                              link.name[n] = '\0';
                            });
  links->push_back(link);
}

void MarkIpv4(const nlmsghdr& msg, LinkList* links) {
  if (msg.nlmsg_type != RTM_NEWADDR || msg.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
  auto* addr = static_cast<const ifaddrmsg*>(NLMSG_DATA(&msg));
  if (addr->ifa_family != AF_INET) return;
  for (LinkInfo& link : *links) {
    if (link.index == static_cast<int>(addr->ifa_index)) link.hasIpv4 = true;
  }
}

// A dump the kernel marks interrupted still counts: it is at most one change
// old, and the next leader reads the kernel again.
bool Succeeded(netlink::DumpResult result) { return result != netlink::DumpResult::kFailed; }

bool ReadKernel(LinkList* links) {
  netlink::RouteSocket socket;
  if (!socket.ok()) return false;
  if (!Succeeded(netlink::Dump(socket, RTM_GETLINK, AF_UNSPEC, 1,
                               [links](const nlmsghdr& msg) { AddLink(msg, links); }))) {
    return false;
  }
  // The kernel dumps IPv4 addresses only.
  return Succeeded(netlink::Dump(socket, RTM_GETADDR, AF_INET, 2,
                                 [links](const nlmsghdr& msg) { MarkIpv4(msg, links); }));
}

struct ThreadSnapshot {
  LinkList links;  // capacity kept between reads: no allocation in steady state
  std::chrono::steady_clock::time_point takenAt{};
  bool valid = false;
};

ThreadSnapshot& Snapshot() {
  thread_local ThreadSnapshot snapshot;
  return snapshot;
}

}  // namespace

const LinkList& FreshLinks() {
  ThreadSnapshot& snapshot = Snapshot();
  snapshot.links.clear();
  if (!ReadKernel(&snapshot.links)) snapshot.links.clear();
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

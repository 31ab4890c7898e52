#include "link_state.h"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
    bool lan = link.IsEthernetLike() && !link.IsPointToPoint();
    bool p2p = link.IsPointToPoint();
    summary.lanRunning |= lan;
    summary.p2pRunning |= p2p;
    summary.connected |= link.hasIpv4;
    summary.lanConnected |= lan && link.hasIpv4;
    summary.p2pConnected |= p2p && link.hasIpv4;
  }
  return summary;
}

namespace {

// Walks the netlink messages of one receive; `onMessage` handles each data message.
template <typename OnMessage>
DumpStatus WalkDump(const void* data, size_t length, OnMessage onMessage) {
  auto* header = static_cast<const nlmsghdr*>(data);
  auto remaining = static_cast<unsigned>(length);
  for (; NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
    if (header->nlmsg_type == NLMSG_DONE) return DumpStatus::Done;
    if (header->nlmsg_type == NLMSG_ERROR) return DumpStatus::Error;
    onMessage(*header);
  }
  return remaining == 0 ? DumpStatus::More : DumpStatus::Error;
}

void ReadLinkMessage(const nlmsghdr& header, LinkList* links) {
  if (header.nlmsg_type != RTM_NEWLINK || header.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
    return;
  auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&header));
  LinkInfo link;
  link.index = info->ifi_index;
  link.flags = info->ifi_flags;
  link.hwType = info->ifi_type;
  unsigned attrLength = header.nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg));
  for (auto* attr = IFLA_RTA(info); RTA_OK(attr, attrLength); attr = RTA_NEXT(attr, attrLength)) {
    if (attr->rta_type != IFLA_IFNAME) continue;
    size_t n = std::min<size_t>(RTA_PAYLOAD(attr), sizeof(link.name) - 1);
    std::memcpy(link.name, RTA_DATA(attr), n);
    link.name[n] = '\0';
  }
  links->push_back(link);
}

void ReadAddressMessage(const nlmsghdr& header, LinkList* links) {
  if (header.nlmsg_type != RTM_NEWADDR || header.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
    return;
  auto* addr = static_cast<const ifaddrmsg*>(NLMSG_DATA(&header));
  if (addr->ifa_family != AF_INET) return;
  for (LinkInfo& link : *links) {
    if (link.index == static_cast<int>(addr->ifa_index)) link.hasIpv4 = true;
  }
}

// One netlink socket, closed on every path.
class RouteSocket {
 public:
  RouteSocket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~RouteSocket() {
    if (fd_ >= 0) close(fd_);
  }
  RouteSocket(const RouteSocket&) = delete;
  RouteSocket& operator=(const RouteSocket&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Sends one dump request and feeds every receive to `parse` until it is done.
  template <typename Request, typename Parse>
  bool Dump(Request& request, Parse parse) {
    if (send(fd_, &request, request.header.nlmsg_len, 0) < 0) return false;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_TRUNC);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || static_cast<size_t>(n) > sizeof buffer) return false;
      DumpStatus status = parse(buffer, static_cast<size_t>(n));
      if (status != DumpStatus::More) return status == DumpStatus::Done;
    }
  }

 private:
  int fd_;
};

struct LinkRequest {
  nlmsghdr header;
  ifinfomsg info;
  rtattr extMaskAttr;
  uint32_t extMask;
};

struct AddressRequest {
  nlmsghdr header;
  ifaddrmsg addr;
};

bool ReadKernel(LinkList* links) {
  RouteSocket sock;
  if (!sock.ok()) return false;

  LinkRequest linkRequest{};
  linkRequest.header.nlmsg_len = sizeof linkRequest;
  linkRequest.header.nlmsg_type = RTM_GETLINK;
  linkRequest.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  linkRequest.header.nlmsg_seq = 1;
  linkRequest.info.ifi_family = AF_UNSPEC;
  // The statistics are most of a link message and none of what we need.
  linkRequest.extMaskAttr.rta_len = RTA_LENGTH(sizeof(uint32_t));
  linkRequest.extMaskAttr.rta_type = IFLA_EXT_MASK;
  linkRequest.extMask = RTEXT_FILTER_SKIP_STATS;
  bool linksRead = sock.Dump(linkRequest, [links](const void* data, size_t n) {
    return ParseLinkDump(data, n, links);
  });
  if (!linksRead) return false;

  AddressRequest addressRequest{};
  addressRequest.header.nlmsg_len = sizeof addressRequest;
  addressRequest.header.nlmsg_type = RTM_GETADDR;
  addressRequest.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  addressRequest.header.nlmsg_seq = 2;
  addressRequest.addr.ifa_family = AF_INET;  // the kernel dumps IPv4 addresses only
  return sock.Dump(addressRequest, [links](const void* data, size_t n) {
    return ParseAddressDump(data, n, links);
  });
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

DumpStatus ParseLinkDump(const void* data, size_t length, LinkList* links) {
  return WalkDump(data, length, [links](const nlmsghdr& h) { ReadLinkMessage(h, links); });
}

DumpStatus ParseAddressDump(const void* data, size_t length, LinkList* links) {
  return WalkDump(data, length, [links](const nlmsghdr& h) { ReadAddressMessage(h, links); });
}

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

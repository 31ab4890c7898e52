// Linux side of the platform layer.
#include "netlink_dump.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

namespace win32::detail::netlink {
namespace {

// The request of either dump: the family byte comes first in both bodies.
// Only a link request carries the attribute; an address request ends after
// its ifaddrmsg.
struct Request {
  nlmsghdr header;
  union {
    ifinfomsg link;
    ifaddrmsg address;
  } body;
  rtattr extMaskAttr;
  uint32_t extMask;
};
static_assert(offsetof(Request, extMaskAttr) == NLMSG_LENGTH(sizeof(ifinfomsg)));
static_assert(sizeof(Request) == NLMSG_LENGTH(sizeof(ifinfomsg)) + RTA_LENGTH(sizeof(uint32_t)));

Request MakeRequest(uint16_t type, uint8_t family, uint32_t seq) {
  Request request{};
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  if (type == RTM_GETLINK) {
    request.body.link.ifi_family = family;
    request.extMaskAttr.rta_len = RTA_LENGTH(sizeof(uint32_t));
    request.extMaskAttr.rta_type = IFLA_EXT_MASK;
    request.extMask = RTEXT_FILTER_SKIP_STATS;
    request.header.nlmsg_len = sizeof request;
  } else {
    request.body.address.ifa_family = family;
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  }
  return request;
}

// No address: a netlink socket sends to the kernel by default, and a test's
// socketpair end to its peer (whose end may be gone: no SIGPIPE then).
bool Send(int fd, const Request& request) {
  for (;;) {
    if (send(fd, &request, request.header.nlmsg_len, MSG_NOSIGNAL) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// One receive; its length, or -1 on failure. MSG_TRUNC reports the size of
// a message larger than the buffer, which then counts as a failure.
ssize_t Receive(int fd, void* buffer, size_t size) {
  for (;;) {
    const ssize_t received = recv(fd, buffer, size, MSG_TRUNC);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0 || static_cast<size_t>(received) > size) return -1;
    return received;
  }
}

}  // namespace

FileDescriptor OpenRouteSocket() {
  return FileDescriptor(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
}

FileDescriptor OpenChangeSubscription() {
  FileDescriptor fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  if (fd && bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    fd.Reset();
  return fd;
}

namespace {

// Sends a dump request of `type` (RTM_GETLINK or RTM_GETADDR) for `family`
// on `fd` and decodes the answer into `into` until NLMSG_DONE. kFailed when
// the request cannot be sent, a receive fails or is truncated, or the decoder
// fails; what was decoded already stays the caller's to discard. A link dump
// leaves the statistics out: no caller reads them, and they are most of a
// link message.
DumpResult Dump(int fd, uint16_t type, uint8_t family, uint32_t seq, Dumped& into) {
  if (!Send(fd, MakeRequest(type, family, seq))) return DumpResult::kFailed;

  // The kernel sizes its dump chunks by the largest receive buffer seen, at
  // most 32 KiB, so this buffer never truncates one.
  alignas(nlmsghdr) unsigned char buffer[32768];
  DumpDecoder decoder(seq, into);
  for (;;) {
    const ssize_t received = Receive(fd, buffer, sizeof buffer);
    if (received < 0) return DumpResult::kFailed;
    switch (decoder.Feed(buffer, static_cast<size_t>(received))) {
      case Progress::kMore:
        continue;
      case Progress::kFailed:
        return DumpResult::kFailed;
      case Progress::kDone:
        return decoder.Interrupted() ? DumpResult::kInterrupted : DumpResult::kOk;
    }
  }
}

// The link dump, then the IPv4 address dump, numbered *seq + 1 and *seq + 2
// (*seq advances by two). kInterrupted when either was; kFailed when either
// failed.
DumpResult DumpLinksAndIpv4(int fd, uint32_t* seq, Dumped& into) {
  const DumpResult links = Dump(fd, RTM_GETLINK, AF_UNSPEC, ++*seq, into);
  if (links == DumpResult::kFailed) return links;
  // The kernel dumps IPv4 addresses only.
  const DumpResult addresses = Dump(fd, RTM_GETADDR, AF_INET, ++*seq, into);
  if (addresses == DumpResult::kFailed) return addresses;
  return links == DumpResult::kOk && addresses == DumpResult::kOk ? DumpResult::kOk
                                                                  : DumpResult::kInterrupted;
}

}  // namespace

DumpResult DumpTable(int fd, uint32_t* seq, Dumped& into) {
  constexpr int kDumpAttempts = 4;
  for (int attempt = 1;; ++attempt) {
    into.Clear();
    const DumpResult result = DumpLinksAndIpv4(fd, seq, into);
    if (result != DumpResult::kInterrupted || attempt == kDumpAttempts) return result;
  }
}

}  // namespace win32::detail::netlink

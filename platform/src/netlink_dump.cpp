#include "netlink_dump.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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

bool Send(int fd, const Request& request) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    if (sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) >= 0) {
      return true;
    }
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

RouteSocket::RouteSocket() : m_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}

RouteSocket::~RouteSocket() {
  if (m_fd >= 0) close(m_fd);
}

DumpResult Dump(const RouteSocket& socket, uint16_t type, uint8_t family, uint32_t seq,
                MessageHandler onMessage) {
  if (!Send(socket.fd(), MakeRequest(type, family, seq))) return DumpResult::kFailed;

  // The kernel sizes its dump chunks by the largest receive buffer seen, at
  // most 32 KiB, so this buffer never truncates one.
  alignas(nlmsghdr) unsigned char buffer[32768];
  bool interrupted = false;
  for (;;) {
    const ssize_t received = Receive(socket.fd(), buffer, sizeof buffer);
    if (received < 0) return DumpResult::kFailed;
    const auto length = static_cast<size_t>(received);
    size_t offset = 0;
    while (offset < length) {
      if (length - offset < sizeof(nlmsghdr)) return DumpResult::kFailed;
      const auto* msg = reinterpret_cast<const nlmsghdr*>(buffer + offset);
      if (msg->nlmsg_len < sizeof(nlmsghdr) || msg->nlmsg_len > length - offset) {
        return DumpResult::kFailed;
      }
      offset += NLMSG_ALIGN(msg->nlmsg_len);
      if (msg->nlmsg_seq != seq) continue;
      if (msg->nlmsg_flags & NLM_F_DUMP_INTR) interrupted = true;
      if (msg->nlmsg_type == NLMSG_DONE) {
        return interrupted ? DumpResult::kInterrupted : DumpResult::kOk;
      }
      if (msg->nlmsg_type == NLMSG_ERROR) return DumpResult::kFailed;
      onMessage(*msg);
    }
  }
}

}  // namespace win32::detail::netlink

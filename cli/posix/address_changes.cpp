// An rtnetlink socket subscribed to IPv4 address and link messages. Only the
// arrival of a message matters, so its bytes are read and dropped; a receive
// buffer that overflowed (ENOBUFS) also means that something changed.
#include "address_changes.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace ndcli {

AddressChanges::AddressChanges() {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_LINK;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return;
  }
  m_nWaitable = fd;
}

AddressChanges::~AddressChanges() {
  if (Available()) close(static_cast<int>(m_nWaitable));
}

bool AddressChanges::Take() {
  if (!Available()) return false;
  bool arrived = false;
  char drain[8192];
  for (;;) {
    const ssize_t n = recv(static_cast<int>(m_nWaitable), drain, sizeof drain, 0);
    if (n > 0 || (n < 0 && errno == ENOBUFS)) {
      arrived = true;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return arrived;
    }
  }
}

}  // namespace ndcli

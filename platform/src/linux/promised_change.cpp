// Linux side of the platform layer.
#include "promised_change.h"

#include <linux/if.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>

namespace win32::detail {
namespace {

constexpr unsigned kPromisedFlags = IFF_UP | IFF_RUNNING;

}  // namespace

PromisedChange::PromisedChange(const std::vector<netlink::Link>& links) {
  for (const netlink::Link& link : links)
    m_Links.push_back(LinkState{link.index, link.flags & kPromisedFlags});
}

bool PromisedChange::Promised(const netlink::Notice& notice) const {
  switch (notice.type) {
    case RTM_NEWADDR:
    case RTM_DELADDR:
      return notice.address.family == AF_INET;
    case RTM_DELLINK:
      // A bridge port's notices (AF_BRIDGE) tell of the port, not the link.
      return notice.link.family == AF_UNSPEC;
    case RTM_NEWLINK:
      break;
    default:
      return false;
  }
  if (notice.link.family != AF_UNSPEC) return false;
  const unsigned flags = notice.link.flags & kPromisedFlags;
  auto known = std::find_if(m_Links.begin(), m_Links.end(),
                            [&](const LinkState& link) { return link.index == notice.link.index; });
  // Unknown: added, or moved in from another namespace.
  return known == m_Links.end() || known->flags != flags;
}

}  // namespace win32::detail

// Linux side of the platform layer.
// Internal to the platform: which kernel notices complete a NotifyAddrChange
// request. It promises a change of the IPv4 address table: an IPv4 address
// added or removed, a link added or removed, or a link that goes up or down
// or starts or stops running (on Windows that connects or disconnects the
// link's addresses). The kernel notifies much more on the same
// subscription: a link's MTU, promiscuous mode, alias, statistics and more
// each come as the same RTM_NEWLINK, which tells no change of its own (its
// ifi_change is empty for a carrier too). So each request keeps the up and
// running state of every link as it was when the request began, and a link
// notice counts only when that state differs (or the link is new to it).
//
// Threading: each request's filter is used by one thread at a time (the
// address-change watcher, under its lock).
#pragma once

#include <vector>

#include "netlink_decoder.h"

namespace win32::detail {

class PromisedChange {
 public:
  // `links`: the links of the namespace when the request began.
  explicit PromisedChange(const std::vector<netlink::Link>& links);

  // Whether `notice` is a change the request promises. The kept states need
  // no update: a notice that differs from them completes the request.
  bool Promised(const netlink::Notice& notice) const;

 private:
  struct LinkState {
    int index;
    unsigned flags;  // IFF_UP and IFF_RUNNING only
  };
  std::vector<LinkState> m_Links;
};

}  // namespace win32::detail

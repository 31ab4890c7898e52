// Internal to the platform: one snapshot of the network interfaces of the
// calling thread's network namespace, the facts behind "wininet.dll",
// "sensapi.dll" and "rasapi32.dll".
//
// Source: the thread's table of links and IPv4 addresses (link_cache.h),
// dumped again only when the kernel notified a change: a link dump (name,
// index, flags, hardware type; statistics skipped) and an IPv4-only address
// dump. Even a dump is cheaper than getifaddrs(), which dumps every address
// family and builds a heap block, and it tells the same truth
// (bench/linkstate_bench.cpp).
//
// Reuse rule: a probe pass asks InternetGetConnectedState and then, when that
// says "not connected", IsNetworkAlive; the RAS functions likewise enumerate
// and then ask one status per entry. The first call of each pair (a "leader":
// FreshLinks) always asks the table, which is as new as the kernel's last
// notification; the follow-up calls (RecentLinks) take the snapshot that a
// leader made on the same thread within the last kReuseWindow, and ask the
// table themselves otherwise. So the answers within a pass agree, and no
// answer is ever older than kReuseWindow. Leaders never reuse, so a caller
// that changes a link and asks again always sees the change.
//
// Threading: every function works on the calling thread's own snapshot; the
// namespace read is the one the thread is in (setns(CLONE_NEWNET) applies per
// thread), which is what the namespace tests rely on.
#pragma once

#include <chrono>
#include <vector>

#include "netlink_decoder.h"

namespace win32::detail {

// A link as the kernel dumps it, and whether it has an IPv4 address.
struct LinkInfo : netlink::Link {
  bool hasIpv4 = false;  // at least one IPv4 address on the link

  bool IsLoopback() const;
  bool IsPointToPoint() const;
  bool IsUpAndRunning() const;  // administratively up and with carrier
  bool IsEthernetLike() const;  // Ethernet and the links that act like it
};

using LinkList = std::vector<LinkInfo>;

inline constexpr std::chrono::milliseconds kReuseWindow{5};

// What the connection functions report, drawn from one list. Only
// non-loopback links count.
struct LinkSummary {
  bool connected = false;     // a link up, running and with IPv4
  bool lanRunning = false;    // a not point-to-point link up and running, Ethernet-like or with IPv4
  bool p2pRunning = false;    // a point-to-point link up and running
  bool lanConnected = false;  // ... the same with IPv4
  bool p2pConnected = false;
  bool anyIpv4 = false;  // a link with IPv4, up or not
};
LinkSummary Summarize(const LinkList& links);

// Reads the links and their IPv4 addresses on `fd` (a NETLINK_ROUTE socket,
// or a test's socketpair end) into `links`. False when a dump failed.
bool ReadLinks(int fd, LinkList* links);

// Asks the table now and keeps the result as this thread's snapshot.
// A failed read (no netlink socket) answers an empty list: no interfaces.
const LinkList& FreshLinks();

// This thread's snapshot if FreshLinks made it within kReuseWindow, else
// FreshLinks().
const LinkList& RecentLinks();

}  // namespace win32::detail

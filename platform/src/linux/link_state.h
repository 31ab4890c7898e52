// Linux side of the platform layer.
// Internal to the platform: one snapshot of the network interfaces of the
// calling thread's network namespace, the facts behind "wininet.dll",
// "sensapi.dll" and "rasapi32.dll".
//
// Source: the library's table of links and IPv4 addresses of the thread's
// namespace (link_cache.h), dumped again only when the kernel notified a
// change: a link dump (name, index, flags, hardware type; statistics
// skipped) and an IPv4-only address dump. Even a dump is cheaper than
// getifaddrs(), which dumps every address family and builds a heap block,
// and it tells the same truth (bench/linkstate_bench.cpp). Every call reads
// the table anew, so each answer is as new as the kernel's last
// notification.
//
// Threading: any thread; the namespace read is the one the calling thread is
// in (setns(CLONE_NEWNET) applies per thread), which is what the namespace
// tests rely on.
#pragma once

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

// What the connection functions report, drawn from one reading of the
// table. Only non-loopback links count.
struct LinkSummary {
  bool connected = false;     // a link up, running and with IPv4
  bool lanRunning = false;    // a not point-to-point link up and running, Ethernet-like or with IPv4
  bool p2pRunning = false;    // a point-to-point link up and running
  bool lanConnected = false;  // ... the same with IPv4
  bool p2pConnected = false;
  bool anyIpv4 = false;  // a link with IPv4, up or not
};

// The summary of the calling thread's namespace now; a failed read (no
// netlink socket) counts as no interfaces.
LinkSummary CurrentSummary();

// Reads the links and their IPv4 addresses on `fd` (a NETLINK_ROUTE socket,
// or a test's socketpair end) into `links`. False when a dump failed.
bool ReadLinks(int fd, LinkList* links);

// The links of the calling thread's namespace now; empty when the kernel
// could not be read.
LinkList CurrentLinks();

}  // namespace win32::detail

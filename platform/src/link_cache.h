// Internal to the platform: the links and IPv4 addresses of the calling
// thread's network namespace, the one table behind the interface snapshot
// (link_state) and GetIpAddrTable (ip_addr_table).
//
// Each thread keeps its table with a kernel subscription to link and IPv4
// address notifications, made before the table's first dump. A read first
// drains the subscription without blocking: the kernel queues a
// notification before the command that made the change returns, so the read
// sees every change made before it started. Any notification, an overflow
// of the subscription (ENOBUFS) or any error means dumping again; otherwise
// the table read last is still the kernel's, and a read costs two system
// calls (the thread's namespace, one empty receive) instead of two dumps.
//
// Namespaces: setns(CLONE_NEWNET) moves one thread, and a socket stays in the
// namespace it was made in. So each read first names the thread's namespace
// (a readlink of its own /proc entry); when it is not the one of the kept
// sockets, they are dropped and made again in the new one. Where /proc
// cannot say, every read dumps on a socket of its own, as before a cache.
// The kept sockets hold their namespace alive: they go when the thread ends
// or reads from another namespace.
//
// Threading: per thread; nothing is shared, no lock is taken.
#pragma once

#include <cstdint>

#include "netlink_decoder.h"

namespace win32::detail {

struct CachedTable {
  const netlink::Dumped* dumped;  // null when the kernel could not be read
  uint64_t generation;            // changes whenever the table was dumped anew
};

// The calling thread's table, as new as the kernel's last notification. The
// pointer stays valid until the thread's next read.
CachedTable CurrentTable();

}  // namespace win32::detail

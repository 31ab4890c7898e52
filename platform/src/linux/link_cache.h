// Linux side of the platform layer.
// Internal to the platform: the links and IPv4 addresses of the calling
// thread's network namespace, the one table behind the connection functions
// (link_state), GetIpAddrTable (ip_addr_table) and the link states that a
// NotifyAddrChange request starts from (addr_change).
//
// The library keeps one table per network namespace that its callers are in
// (usually one: the process's own), each with a kernel subscription to link
// and IPv4 address notifications, made before the table's first dump. A read
// first drains the subscription without blocking: the kernel queues a
// notification before the command that made the change returns, so the read
// sees every change made before it started. Any notification, an overflow
// of the subscription (ENOBUFS) or any error means dumping again; otherwise
// the table read last is still the kernel's, and a read costs two system
// calls (naming the thread's namespace, one empty receive) instead of two
// dumps.
//
// Namespaces: setns(CLONE_NEWNET) moves one thread, and a socket stays in the
// namespace it was made in. So each read first names the calling thread's
// namespace (a readlink of its /proc entry) and takes the table of that
// namespace, made on that thread when there is none. A table's sockets hold
// their namespace alive: the library keeps the tables of the few namespaces
// used last (kKeptNamespaces) and closes the rest. Where /proc cannot say,
// every read dumps on a socket of its own. A thread that _beginthreadex
// started runs Windows code only, which moves no thread between namespaces:
// it names its namespace at its first read only (ThreadInOneNamespace).
//
// Ownership: the library's. No host thread holds any of it: every socket
// and descriptor is closed when the library is unloaded (or the process
// ends), and a child of fork() closes its copies of the parent's.
// Threading: any thread; one lock guards every table, held by CurrentTable.
#pragma once

#include <cstddef>
#include <mutex>

#include "netlink_decoder.h"

namespace win32::detail {

inline constexpr size_t kKeptNamespaces = 4;

// The calling thread's table, as new as the kernel's last notification, and
// the lock on every table while this object lives: copy out what is needed
// and let it go.
class CurrentTable {
 public:
  CurrentTable();
  CurrentTable(const CurrentTable&) = delete;
  CurrentTable& operator=(const CurrentTable&) = delete;

  // Null when the kernel could not be read.
  const netlink::Dumped* dumped() const { return m_pDumped; }

 private:
  std::unique_lock<std::mutex> m_Lock;
  const netlink::Dumped* m_pDumped;
};

// While it lives, the reads of the thread that made it name the thread's
// namespace once, not at every read. Lives on that thread, for as long as
// nothing there may change the thread's namespace.
class ThreadInOneNamespace {
 public:
  ThreadInOneNamespace();
  ~ThreadInOneNamespace();
  ThreadInOneNamespace(const ThreadInOneNamespace&) = delete;
  ThreadInOneNamespace& operator=(const ThreadInOneNamespace&) = delete;
};

}  // namespace win32::detail

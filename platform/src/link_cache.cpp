#include "link_cache.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_descriptor.h"
#include "netlink_dump.h"

namespace win32::detail {
namespace {

// "net:[4026531840]": the kernel's name of a network namespace.
struct NamespaceName {
  char text[64] = {};
  ssize_t length = -1;  // -1: unknown
  bool operator==(const NamespaceName& other) const {
    return length >= 0 && length == other.length && std::memcmp(text, other.text, length) == 0;
  }
};

struct ThreadTable {
  FileDescriptor namespaceDir;  // this thread's /proc/thread-self/ns
  NamespaceName namespaceName;  // of the sockets below
  FileDescriptor subscription;
  FileDescriptor dumpSocket;
  uint32_t seq = 0;
  netlink::Dumped dumped;  // capacity kept: no allocation in steady state
  bool valid = false;      // `dumped` holds a whole table
  bool current = false;    // ... and no notification came since it was dumped
  uint64_t generation = 0;

  void DropSockets() {
    subscription.Reset();
    dumpSocket.Reset();
    current = false;
  }
};

ThreadTable& Table() {
  thread_local ThreadTable table;
  return table;
}

// A child of fork() inherits the forking thread's table with the very
// sockets of its parent: a receive there would take the parent's
// notifications. The child makes its own (and names its own /proc entry).
void ForgetInheritedTable() {
  ThreadTable& table = Table();
  table.DropSockets();
  table.namespaceDir.Reset();
  table.namespaceName = NamespaceName{};
}
[[maybe_unused]] const bool g_ForkHandled =
    pthread_atfork(nullptr, nullptr, &ForgetInheritedTable) == 0;

NamespaceName NameOfThreadNamespace(ThreadTable& table) {
  if (!table.namespaceDir) {
    table.namespaceDir = FileDescriptor(
        open("/proc/thread-self/ns", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  NamespaceName name;
  if (table.namespaceDir) {
    name.length = readlinkat(table.namespaceDir.Get(), "net", name.text, sizeof name.text);
    if (name.length == static_cast<ssize_t>(sizeof name.text)) name.length = -1;
  }
  return name;
}

// Subscribes first, then opens the socket the dumps go on: a change between
// the two is then both in the dump and notified, never lost.
void OpenSockets(ThreadTable& table) {
  table.DropSockets();
  table.subscription = netlink::OpenChangeSubscription();
  table.dumpSocket = netlink::OpenRouteSocket();
  if (!table.subscription || !table.dumpSocket) table.DropSockets();
}

// Keeps the sockets in the thread's namespace: drops them when the thread
// moved, and makes them when there are none and the namespace is known.
void FollowThreadNamespace(ThreadTable& table) {
  const NamespaceName name = NameOfThreadNamespace(table);
  if (!(name == table.namespaceName)) {
    table.DropSockets();
    table.namespaceName = name;
  }
  if (name.length >= 0 && (!table.subscription || !table.dumpSocket)) OpenSockets(table);
}

// Takes every queued notification without blocking; `current` stays only
// when there was none. The notifications are not decoded: any of them, or an
// error, means the table is dumped again.
void Drain(ThreadTable& table) {
  // A notification larger than this is still taken whole (MSG_TRUNC).
  alignas(4) unsigned char buffer[512];
  for (;;) {
    const ssize_t received =
        recv(table.subscription.Get(), buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
    if (received >= 0) {
      table.current = false;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else if (errno == ENOBUFS) {
      table.current = false;  // notifications were lost: the queue goes on
    } else if (errno != EINTR) {
      table.DropSockets();  // made again by the next read
      return;
    }
  }
}

// Dumps the table on the kept socket, or without one on a socket of this
// read. Only a table dumped whole right after a drain is current: an
// interrupted last reading is used, and dumped again by the next read.
void Refresh(ThreadTable& table) {
  const bool subscribed = static_cast<bool>(table.subscription);
  FileDescriptor own;
  if (!table.dumpSocket) own = netlink::OpenRouteSocket();
  const int fd = table.dumpSocket ? table.dumpSocket.Get() : own.Get();
  ++table.generation;
  table.current = false;
  table.valid = false;
  if (fd < 0) return;
  const netlink::DumpResult result = netlink::DumpTable(fd, &table.seq, table.dumped);
  if (result == netlink::DumpResult::kFailed) {
    table.DropSockets();  // the socket may hold the rest of an answer
    return;
  }
  table.valid = true;
  table.current = subscribed && result == netlink::DumpResult::kOk;
}

}  // namespace

CachedTable CurrentTable() {
  ThreadTable& table = Table();
  FollowThreadNamespace(table);
  // Without a subscription nothing is current: every read dumps.
  if (table.subscription) Drain(table);
  if (!table.current) Refresh(table);
  return CachedTable{table.valid ? &table.dumped : nullptr, table.generation};
}

}  // namespace win32::detail

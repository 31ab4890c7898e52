// Linux side of the platform layer.
#include "link_cache.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "file_descriptor.h"
#include "netlink_dump.h"
#include "process_lock.h"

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

struct NamespaceTable {
  NamespaceName name;
  FileDescriptor subscription;
  FileDescriptor dumpSocket;
  uint32_t seq = 0;
  netlink::Dumped dumped;  // capacity kept: no allocation in steady state
  bool valid = false;      // `dumped` holds a whole table
  bool current = false;    // ... and no notification came since it was dumped
};

// The calling thread's entry below /proc/self/task, "<tid>/ns/net", made
// once per thread: a system call and a format fewer per read. It holds no
// resource and needs no destructor, so no thread keeps anything of the
// library by it. A child of fork() makes its own (AfterForkInChild).
struct ThreadPath {
  char text[32];
  bool made;
};
thread_local ThreadPath t_NamespacePath;

const char* NamespacePathOfThread() {
  if (!t_NamespacePath.made) {
    std::snprintf(t_NamespacePath.text, sizeof t_NamespacePath.text, "%ld/ns/net",
                  static_cast<long>(syscall(SYS_gettid)));
    t_NamespacePath.made = true;
  }
  return t_NamespacePath.text;
}

// Subscribes first, then opens the socket the dumps go on: a change between
// the two is then both in the dump and notified, never lost. Both are made
// on the calling thread, so in its namespace.
std::unique_ptr<NamespaceTable> MakeTable(const NamespaceName& name) {
  auto table = std::make_unique<NamespaceTable>();
  table->name = name;
  table->subscription = netlink::OpenChangeSubscription();
  table->dumpSocket = netlink::OpenRouteSocket();
  return table;
}

// Takes every queued notification without blocking; `current` stays only
// when there was none. The notifications are not decoded: any of them, or an
// error, means the table is dumped again.
void Drain(NamespaceTable& table) {
  // A notification larger than this is still taken whole (MSG_TRUNC).
  alignas(4) unsigned char buffer[512];
  for (;;) {
    const ssize_t received =
        recv(table.subscription.Get(), buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
    if (received >= 0) {
      table.current = false;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else if (errno != EINTR) {
      table.current = false;  // ENOBUFS: notifications were lost; the queue goes on
      if (errno != ENOBUFS) table.subscription.Reset();  // made anew by the next read
      return;
    }
  }
}

// Dumps the table on its socket. Only a table dumped whole with a
// subscription behind it is current: an interrupted last reading is used,
// and dumped again by the next read.
void Refresh(NamespaceTable& table) {
  table.current = false;
  table.valid = false;
  if (!table.dumpSocket) return;
  netlink::DumpResult result;
  try {
    result = netlink::DumpTable(table.dumpSocket.Get(), &table.seq, table.dumped);
  } catch (const std::bad_alloc&) {
    // Cut short, the answer's rest is still queued on the socket.
    table.dumpSocket.Reset();
    throw;
  }
  if (result == netlink::DumpResult::kFailed) {
    // The socket may hold the rest of an answer: the next read makes the
    // table anew.
    table.dumpSocket.Reset();
    return;
  }
  table.valid = true;
  table.current = table.subscription && result == netlink::DumpResult::kOk;
}

// Every table, the library's. Threading: guarded by `mutex`; fork() takes it
// (process_lock.h), and the child closes its copies of the parent's
// descriptors.
class LinkTables {
 public:
  ~LinkTables() { Forget(); }

  ProcessLock mutex{&AfterForkInChild};

  // Caller holds `mutex`. The calling thread's table, brought up to date.
  const netlink::Dumped* Current() {
    const NamespaceName name = ThreadNamespace();
    if (name.length < 0) return Unnamed();
    NamespaceTable& table = TableOf(name);
    if (table.subscription) Drain(table);
    if (!table.current) Refresh(table);
    return table.valid ? &table.dumped : nullptr;
  }

  // Caller holds `mutex`. Without the memory to note it, the thread names
  // its namespace at every read, as any other thread does.
  void KeepThreadNamespace() {
    try {
      m_KeptThreads.push_back(KeptThread{pthread_self(), {}});
    } catch (const std::bad_alloc&) {
    }
  }
  void ForgetThreadNamespace() {
    const pthread_t self = pthread_self();
    std::erase_if(m_KeptThreads, [&](const KeptThread& t) { return pthread_equal(t.thread, self); });
  }

 private:
  // A thread whose namespace is named once (ThreadInOneNamespace).
  struct KeptThread {
    pthread_t thread;
    NamespaceName name;  // unknown until its first read
  };

  static void AfterForkInChild();

  // A child of fork() has none of its parent's other threads, whose ids new
  // threads may take: it names its namespace at every read.
  void Forget() {
    m_Tables.clear();
    m_TaskDir.Reset();
    m_KeptThreads.clear();
  }

  NamespaceName ThreadNamespace() {
    const pthread_t self = pthread_self();
    for (KeptThread& kept : m_KeptThreads) {
      if (!pthread_equal(kept.thread, self)) continue;
      if (kept.name.length < 0) kept.name = NameOfThreadNamespace();
      return kept.name;
    }
    return NameOfThreadNamespace();
  }

  // The name of the calling thread's namespace, read through this
  // process's /proc/self/task (opened once: a readlink relative to it costs
  // about what one relative to the thread's own directory does).
  NamespaceName NameOfThreadNamespace() {
    if (!m_TaskDir) m_TaskDir = FileDescriptor(open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    NamespaceName name;
    if (!m_TaskDir) return name;
    name.length = readlinkat(m_TaskDir.Get(), NamespacePathOfThread(), name.text, sizeof name.text);
    if (name.length == static_cast<ssize_t>(sizeof name.text)) name.length = -1;
    return name;
  }

  // The table of `name`, first in the list from now on; made when there is
  // none or one of its sockets failed, and then the one used longest ago is
  // closed when more than kKeptNamespaces are kept. A table is made before
  // the list changes: a refused allocation leaves the list as it was.
  NamespaceTable& TableOf(const NamespaceName& name) {
    auto found = std::find_if(m_Tables.begin(), m_Tables.end(),
                              [&](const auto& table) { return table->name == name; });
    if (found == m_Tables.end()) {
      m_Tables.insert(m_Tables.begin(), MakeTable(name));
      found = m_Tables.begin();
    } else if (!((*found)->subscription && (*found)->dumpSocket)) {
      *found = MakeTable(name);
    }
    std::rotate(m_Tables.begin(), found, found + 1);
    if (m_Tables.size() > kKeptNamespaces) m_Tables.pop_back();
    return *m_Tables.front();
  }

  // No name, so no table to keep: a dump on a socket of this read.
  const netlink::Dumped* Unnamed() {
    const FileDescriptor own = netlink::OpenRouteSocket();
    uint32_t seq = 0;
    if (!own || netlink::DumpTable(own.Get(), &seq, m_Unnamed) == netlink::DumpResult::kFailed)
      return nullptr;
    return &m_Unnamed;
  }

  FileDescriptor m_TaskDir;                              // /proc/self/task
  std::vector<KeptThread> m_KeptThreads;
  std::vector<std::unique_ptr<NamespaceTable>> m_Tables;  // used last first
  netlink::Dumped m_Unnamed;                             // the last unnamed read
};

// Lives as long as the library: its destructor, when the library is unloaded
// or the process ends, closes every descriptor.
LinkTables& Tables() {
  static LinkTables tables;
  return tables;
}

// A receive on the parent's subscription would take the parent's
// notifications, and /proc/self/task and the thread's id were the parent's.
void LinkTables::AfterForkInChild() {
  Tables().Forget();
  t_NamespacePath.made = false;
}

}  // namespace

CurrentTable::CurrentTable() : m_Lock(Tables().mutex.Native()), m_pDumped(Tables().Current()) {}

ThreadInOneNamespace::ThreadInOneNamespace() {
  std::lock_guard lock(Tables().mutex);
  Tables().KeepThreadNamespace();
}

ThreadInOneNamespace::~ThreadInOneNamespace() {
  std::lock_guard lock(Tables().mutex);
  Tables().ForgetThreadNamespace();
}

}  // namespace win32::detail

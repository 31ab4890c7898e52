// Linux side of the platform layer.
#include "addr_change.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "file_descriptor.h"
#include "link_cache.h"
#include "netlink_dump.h"
#include "process_lock.h"
#include "promised_change.h"
#include "win32/test_seams.h"

namespace win32::detail {
namespace {

// The NT statuses an overlapped operation leaves in Internal.
constexpr ULONG_PTR kStatusSuccess = 0;
constexpr ULONG_PTR kStatusPending = 0x103;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;

// A request, and once cancelled (overlapped null) its socket until the
// watcher closes it.
struct Pending {
  OVERLAPPED* overlapped;
  HANDLE event;
  FileDescriptor subscription;
  PromisedChange filter;
};

// The links of the caller's namespace, read after its subscription was made,
// so that a change in between is in both and the notice tells nothing new.
// None when the kernel could not be read: every link notice then counts.
std::vector<netlink::Link> LinksNow() {
  const CurrentTable table;
  return table.dumped() != nullptr ? table.dumped()->links : std::vector<netlink::Link>{};
}

// Takes every notice queued on `pending`'s subscription without blocking.
// True when one of them is a change the request promises, or when the
// kernel's queue overflowed or the socket failed: a change may have gone
// unseen then; so does a notice that finds no memory to be decoded.
bool PromisedChangeArrived(const Pending& pending) noexcept {
  // The kernel's notices of links carry their statistics; one longer than
  // the buffer (MSG_TRUNC tells its length) counts as a change.
  alignas(4) unsigned char buffer[32768];
  std::vector<netlink::Notice> notices;
  for (;;) try {
    const ssize_t received =
        recv(pending.subscription.Get(), buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
    if (received < 0 && errno == EINTR) continue;
    if (received < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    notices.clear();
    if (static_cast<size_t>(received) > sizeof buffer ||
        !netlink::DecodeNotices(buffer, static_cast<size_t>(received), notices))
      return true;
    for (const netlink::Notice& notice : notices)
      if (pending.filter.Promised(notice)) return true;
  } catch (const std::bad_alloc&) {
    return true;
  }
}

// Threading: callers add and cancel from any thread; the watcher thread
// completes. It runs only while a request is pending: the first request
// starts it, and it ends by itself when it finds none left (m_bRunning
// false, m_Ended told), so no thread of the library waits while nobody asks.
// An ended thread is joined by the next start, by a cancel that leaves none
// pending (which waits for the end: when the last request's owner is done
// with the library, so is its thread), or by the destructor. Every field
// but m_Thread is guarded by m_Mutex; m_Thread is started and joined under
// it, which cannot block the thread: once ended it takes the mutex no more.
// fork() takes the mutex (process_lock.h), and the child (which has no
// watcher thread) forgets its parent's requests and thread.
// Ownership: sockets are closed only by the watcher thread (or the
// destructor after it ended), so that a descriptor it polls is never closed
// and reused under it; a cancelled request stays listed, without its
// OVERLAPPED, until the watcher takes it out. So cancelling allocates
// nothing: the end of a detection thread that cannot allocate still cancels.
// The watcher itself allocates its poll list: refused that memory, it
// completes every request, as it does when the kernel's queue overflows.
class ChangeWatcher {
 public:
  ~ChangeWatcher() {
    {
      std::lock_guard lock(m_Mutex);
      m_bStopping = true;
      Wake();
    }
    if (m_Thread.joinable()) m_Thread.join();
  }

  // Throws std::bad_alloc, with nothing listed, when there is no memory.
  DWORD Add(OVERLAPPED* overlapped) {
    FileDescriptor subscription = netlink::OpenChangeSubscription();
    if (!subscription) return ERROR_GEN_FAILURE;
    PromisedChange filter(LinksNow());
    std::lock_guard lock(m_Mutex);
    if (m_bStopping || !StartThread()) return ERROR_GEN_FAILURE;
    if (Find(overlapped) != m_Pending.end()) return ERROR_INVALID_PARAMETER;
    m_Pending.push_back(
        Pending{overlapped, overlapped->hEvent, std::move(subscription), std::move(filter)});
    overlapped->Internal = kStatusPending;
    overlapped->InternalHigh = 0;
    Wake();
    return ERROR_IO_PENDING;
  }

  bool Cancel(OVERLAPPED* overlapped) noexcept {
    std::unique_lock lock(m_Mutex.Native());
    auto found = Find(overlapped);
    const bool cancelled = found != m_Pending.end();
    if (cancelled) {
      Complete(*found, kStatusCancelled);
      found->overlapped = nullptr;
      Wake();
    }
    JoinIfIdle(lock);
    return cancelled;
  }

 private:
  static void AfterForkInChild();

  std::vector<Pending>::iterator Find(OVERLAPPED* overlapped) {
    return std::find_if(m_Pending.begin(), m_Pending.end(),
                        [overlapped](const Pending& p) { return p.overlapped == overlapped; });
  }

  // Caller holds m_Mutex. Starts the watcher unless it runs, after joining
  // the one that ended.
  bool StartThread() {
    if (m_bRunning) return true;
    if (m_Thread.joinable()) m_Thread.join();
    if (!m_Wakeup) m_Wakeup = FileDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_Wakeup) return false;
    try {
      m_Thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    m_bRunning = true;
    return true;
  }

  // Caller holds m_Mutex. A request is pending (not cancelled).
  bool AnyPending() const {
    return std::any_of(m_Pending.begin(), m_Pending.end(),
                       [](const Pending& p) { return p.overlapped != nullptr; });
  }

  // Caller holds `lock` on m_Mutex. With no request pending, waits until the
  // watcher has ended (it ends as soon as it looks again: the cancel woke
  // it) and joins it; a request added meanwhile keeps it running.
  void JoinIfIdle(std::unique_lock<std::mutex>& lock) {
    if (AnyPending()) return;
    m_Ended.wait(lock, [this] { return !m_bRunning || AnyPending(); });
    if (!m_bRunning && m_Thread.joinable()) m_Thread.join();
  }

  // Caller holds m_Mutex: makes the watcher look at the pending list again.
  void Wake() {
    if (!m_Wakeup) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(m_Wakeup.Get(), &one, sizeof one);
  }

  // Caller holds m_Mutex. The last touch of the caller's OVERLAPPED.
  static void Complete(Pending& pending, ULONG_PTR status) {
    pending.overlapped->Internal = status;
    SetEvent(pending.event);
  }

  // The watcher thread: blocks until the wake-up descriptor or a pending
  // subscription is readable (a notification, or an error such as an
  // overflow), completes the requests whose subscription brought a change
  // they promise, and ends when none is pending or the library ends.
  void Run() noexcept {
    pthread_setname_np(pthread_self(), test::kAddressChangeWatcherName);
    std::vector<pollfd> polled;
    for (;;) {
      {
        std::lock_guard lock(m_Mutex);
        std::erase_if(m_Pending, [](const Pending& p) { return p.overlapped == nullptr; });
        if (m_bStopping || m_Pending.empty()) {
          m_bRunning = false;
          m_Ended.notify_all();
          return;
        }
        try {
          polled.assign(1, pollfd{m_Wakeup.Get(), POLLIN, 0});
          for (const Pending& pending : m_Pending)
            polled.push_back(pollfd{pending.subscription.Get(), POLLIN, 0});
        } catch (const std::bad_alloc&) {
          // Unwatched, a change could go unseen: every request completes.
          for (Pending& pending : m_Pending) Complete(pending, kStatusSuccess);
          m_Pending.clear();
          continue;
        }
      }
      if (poll(polled.data(), polled.size(), -1) < 0) continue;  // EINTR
      uint64_t count;
      [[maybe_unused]] ssize_t drained = read(m_Wakeup.Get(), &count, sizeof count);
      std::lock_guard lock(m_Mutex);
      for (size_t i = 1; i < polled.size(); ++i) {
        if (polled[i].revents == 0) continue;
        // A request cancelled meanwhile is still listed without its
        // OVERLAPPED, its socket open, so the number matches no other.
        auto fired = std::find_if(m_Pending.begin(), m_Pending.end(), [&](const Pending& p) {
          return p.overlapped != nullptr && p.subscription.Get() == polled[i].fd;
        });
        if (fired == m_Pending.end() || !PromisedChangeArrived(*fired)) continue;
        Complete(*fired, kStatusSuccess);
        m_Pending.erase(fired);
      }
    }
  }

  detail::ProcessLock m_Mutex{&AfterForkInChild};
  std::vector<Pending> m_Pending;
  FileDescriptor m_Wakeup;  // eventfd: the list changed, or the library ends
  bool m_bStopping = false;
  bool m_bRunning = false;  // m_Thread's loop runs
  std::condition_variable m_Ended;  // m_bRunning became false
  std::thread m_Thread;
};

// Lives as long as the library: its destructor, at process exit or when the
// library is unloaded, ends the watcher thread.
ChangeWatcher& Watcher() {
  static ChangeWatcher watcher;
  return watcher;
}

// The parent's requests are its own: the child closes its copies of their
// sockets and of the wake-up, signals nothing, and drops the handle of a
// thread it does not have without joining it (the handle is the parent's).
void ChangeWatcher::AfterForkInChild() {
  ChangeWatcher& watcher = Watcher();
  watcher.m_Pending.clear();
  watcher.m_Wakeup.Reset();
  watcher.m_bRunning = false;
  new (&watcher.m_Thread) std::thread();
}

}  // namespace

DWORD WINAPI NotifyAddrChange(HANDLE* handle, OVERLAPPED* overlapped) {
  if (handle == nullptr && overlapped == nullptr) return ERROR_NOT_SUPPORTED;
  if (handle == nullptr || overlapped == nullptr || overlapped->hEvent == nullptr)
    return ERROR_INVALID_PARAMETER;
  if (!ResetEvent(overlapped->hEvent)) return ERROR_INVALID_PARAMETER;
  *handle = INVALID_HANDLE_VALUE;
  try {
    return Watcher().Add(overlapped);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

BOOL WINAPI CancelIPChangeNotify(OVERLAPPED* overlapped) {
  if (overlapped == nullptr) return FALSE;
  return Watcher().Cancel(overlapped) ? TRUE : FALSE;
}

}  // namespace win32::detail

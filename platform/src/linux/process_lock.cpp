// Linux side of the platform layer.
// The layer's locks across fork(): one handler set for all of them.
#include "process_lock.h"

#include <pthread.h>
#include <sched.h>

namespace win32::detail {

// Every lock of the layer that has been used and still exists.
// Threading: the links are guarded by `mutex`, which fork() holds from its
// preparation until the parent or the child goes on. Constant-initialised:
// the static initialisers of other files may use a lock first.
struct ForkList {
  static void Prepare();
  static void AfterForkInParent();
  static void AfterForkInChild();

  static void UnlockAll() {
    for (ProcessLock* lock = first; lock != nullptr; lock = lock->m_pNext) lock->m_mutex.unlock();
    mutex.unlock();
  }

  static inline std::mutex mutex;
  static inline ProcessLock* first = nullptr;
  static inline ProcessLock* last = nullptr;
};

namespace {

// Registered as the layer is loaded, before any of its threads can run, and
// taken back with it: a thread that first used a lock while holding another
// must never have to register while a fork waits for that other one.
const bool forkHandled =
    (pthread_atfork(&ForkList::Prepare, &ForkList::AfterForkInParent, &ForkList::AfterForkInChild),
     true);

}  // namespace

// Takes every lock, in no particular order: the layer's locks nest (the
// watcher's around the kernel objects', the start-up count's around the
// sockets'), and taking one after another could wait for a thread that waits
// for one already taken here. So it only tries, and when one is busy it lets
// go of all of them and tries again once that thread had its turn; it never
// waits while it holds one.
void ForkList::Prepare() {
  for (;;) {
    mutex.lock();
    ProcessLock* busy = first;
    while (busy != nullptr && busy->m_mutex.try_lock()) busy = busy->m_pNext;
    if (busy == nullptr) return;
    for (ProcessLock* lock = first; lock != busy; lock = lock->m_pNext) lock->m_mutex.unlock();
    mutex.unlock();
    sched_yield();
  }
}

void ForkList::AfterForkInParent() { UnlockAll(); }

void ForkList::AfterForkInChild() {
  for (ProcessLock* lock = first; lock != nullptr; lock = lock->m_pNext) {
    if (lock->m_afterForkInChild != nullptr) lock->m_afterForkInChild();
  }
  UnlockAll();
}

void ProcessLock::JoinForkList() {
  std::lock_guard guard(ForkList::mutex);
  if (m_joined.load(std::memory_order_relaxed)) return;
  m_pPrev = ForkList::last;
  (ForkList::last != nullptr ? ForkList::last->m_pNext : ForkList::first) = this;
  ForkList::last = this;
  m_joined.store(true, std::memory_order_release);
}

// A lock used again after this (a static destructor elsewhere, at exit)
// joins the list again.
ProcessLock::~ProcessLock() {
  std::lock_guard guard(ForkList::mutex);
  if (!m_joined.load(std::memory_order_relaxed)) return;
  (m_pPrev != nullptr ? m_pPrev->m_pNext : ForkList::first) = m_pNext;
  (m_pNext != nullptr ? m_pNext->m_pPrev : ForkList::last) = m_pPrev;
  m_pPrev = m_pNext = nullptr;
  m_joined.store(false, std::memory_order_relaxed);
}

}  // namespace win32::detail

// Both sides of the platform layer, Linux and Windows.
// The lock of the layer's process-wide tables.
//
// On Windows, std::mutex (over winpthreads) takes its system lock from the
// heap at its first lock and, its destructor being trivial there, never
// gives it back: every load and unload of an image with the layer linked in
// would leave one block per table. An SRW lock needs no memory and no
// clean-up (windows/process_lock.cpp). On Linux std::mutex already is that,
// and the lock is also one that fork() takes (process_lock.cpp).
#pragma once

#ifdef _WIN32
namespace win32::detail {

class ProcessLock {
 public:
  constexpr ProcessLock() = default;
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
  void lock();
  void unlock();

 private:
  void* m_state = nullptr;  // an SRWLOCK, as SRWLOCK_INIT makes it
};

}  // namespace win32::detail
#else
#include <atomic>
#include <mutex>

namespace win32::detail {

// A child of fork() has none of its parent's other threads: a lock that one
// of them held would stay held in the child for good. So the thread that
// forks first takes every lock of the layer that has been used, and the
// child gets each free and its table whole. A lock joins that list at its
// first use and leaves it when destroyed.
// Threading: as std::mutex.
class ProcessLock {
 public:
  // Runs in the child of fork() while every lock of the layer is held:
  // forgets what belonged to the parent's threads, in its own table only,
  // taking no lock.
  using ChildHandler = void (*)();

  constexpr ProcessLock() = default;
  constexpr explicit ProcessLock(ChildHandler afterForkInChild)
      : m_afterForkInChild(afterForkInChild) {}
  ~ProcessLock();
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

  void lock() { Native().lock(); }
  void unlock() { m_mutex.unlock(); }
  // The mutex itself, as a std::condition_variable waits with it.
  std::mutex& Native() {
    if (!m_joined.load(std::memory_order_acquire)) JoinForkList();
    return m_mutex;
  }

 private:
  friend struct ForkList;
  void JoinForkList();

  std::mutex m_mutex;
  ChildHandler m_afterForkInChild = nullptr;
  std::atomic<bool> m_joined{false};
  // The list's links, guarded by its own lock.
  ProcessLock* m_pPrev = nullptr;
  ProcessLock* m_pNext = nullptr;
};

}  // namespace win32::detail
#endif

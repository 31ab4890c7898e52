// Linux side of the platform layer.
// Handles, events and waits. One mutex guards every kernel object and every
// wait in progress: waits are rare (a few per detection pass), so simplicity
// and obvious correctness win over per-object wake-ups.
//
// A signal satisfies waits at the moment it is given, as on Windows: SetEvent
// walks the waits in progress (oldest first) and completes each one it
// satisfies, consuming an auto-reset event for the first such wait. A wait
// released that way has its result before its thread runs again, so a
// ResetEvent that follows at once takes nothing back from it.
#include "kernel_objects.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <new>
#include <optional>
#include <unordered_map>

#include "layer_table.h"
#include "process_lock.h"
#include "release_observer.h"
#include "tick_seam.h"
#include "win32/test_seams.h"

namespace win32 {
namespace detail {
namespace {

// One WaitForMultipleObjects in progress. Lives on the waiting thread's
// stack; listed in the table from the moment it blocks until it returns. The
// list runs through the waiters themselves, so that blocking never allocates:
// a Windows wait cannot fail for want of memory, and its callers (the
// detection thread's pause) rely on that.
struct Waiter {
  const std::shared_ptr<KernelObject>* objects;
  DWORD count;
  bool waitAll;
  std::optional<DWORD> result;  // set, under the mutex, by the signal that satisfied it
  Waiter* prev = nullptr;       // guarded by the mutex, as the links below
  Waiter* next = nullptr;
};

// The waits in progress, oldest first. Caller of each method holds the mutex.
class WaiterList {
 public:
  Waiter* First() const { return m_pFirst; }
  void Append(Waiter& waiter) {
    waiter.prev = m_pLast;
    waiter.next = nullptr;
    (m_pLast != nullptr ? m_pLast->next : m_pFirst) = &waiter;
    m_pLast = &waiter;
  }
  // Forgets every wait (a child of fork has none of its parent's threads).
  void Clear() { m_pFirst = m_pLast = nullptr; }
  // Returns the waiter that followed `waiter`.
  Waiter* Remove(Waiter& waiter) {
    Waiter* next = waiter.next;
    (waiter.prev != nullptr ? waiter.prev->next : m_pFirst) = next;
    (next != nullptr ? next->prev : m_pLast) = waiter.prev;
    waiter.prev = waiter.next = nullptr;
    return next;
  }

 private:
  Waiter* m_pFirst = nullptr;
  Waiter* m_pLast = nullptr;
};

// Threading: fork() takes the mutex (process_lock.h). The child has none of
// the parent's other threads: it forgets their waits, renews the condition
// they waited on, and takes their thread objects for ended (signalled,
// nothing to join), as a thread of another process would be.
// Ownership: given back at the unload unless a handle is open, a wait is in
// progress or a thread of the layer has not returned (layer_table.h).
struct KernelTable {
  static void AfterForkInChild();

  bool Idle() {
    std::lock_guard lock(mutex);
    return objects.empty() && waiters.First() == nullptr && threadsRunning == 0;
  }

  ProcessLock mutex{&AfterForkInChild};
  std::condition_variable completed;  // notified whenever a listed wait gets its result
  WaiterList waiters;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Handle values count up in steps of 4, as on Windows; a closed value is
  // never handed out again, so a stale handle fails instead of reaching a
  // newer object.
  uintptr_t nextHandle = 0x100;
  // Threads of _beginthreadex that have not returned yet.
  int threadsRunning = 0;
  // The current process, reached through its pseudo-handle.
  const std::shared_ptr<KernelObject> process =
      std::make_shared<KernelObject>(KernelObject{KernelObject::Kind::Process, true, false, {}});
};

LayerTable<KernelTable> g_Table;
KernelTable& Table() { return g_Table.Get(); }

void KernelTable::AfterForkInChild() {
  KernelTable& table = Table();
  table.waiters.Clear();
  new (&table.completed) std::condition_variable();
  table.threadsRunning = 0;
  for (auto& [handle, object] : table.objects) {
    if (object->kind != KernelObject::Kind::Thread) continue;
    new (&object->thread) std::thread();
    object->signalled = true;
  }
}

// The value INVALID_HANDLE_VALUE is also the pseudo-handle of the current
// process (GetCurrentProcess): waits on it last until their time-out, since
// the process never ends while it waits, and closing it does nothing.
bool IsCurrentProcess(HANDLE handle) { return handle == INVALID_HANDLE_VALUE; }

// Caller holds the mutex.
std::shared_ptr<KernelObject> Find(HANDLE handle) {
  if (IsCurrentProcess(handle)) return Table().process;
  auto& objects = Table().objects;
  auto found = objects.find(reinterpret_cast<uintptr_t>(handle));
  return found == objects.end() ? nullptr : found->second;
}

// Caller holds the mutex. A satisfied wait takes the signal of an auto-reset event.
void Consume(KernelObject& object) {
  if (!object.manualReset) object.signalled = false;
}

// Caller holds the mutex. With waitAll FALSE the lowest signalled index wins.
std::optional<DWORD> TrySatisfy(const std::shared_ptr<KernelObject>* objects, DWORD count,
                                bool waitAll) {
  if (waitAll) {
    for (DWORD i = 0; i < count; ++i) {
      if (!objects[i]->signalled) return std::nullopt;
    }
    for (DWORD i = 0; i < count; ++i) Consume(*objects[i]);
    return WAIT_OBJECT_0;
  }
  for (DWORD i = 0; i < count; ++i) {
    if (objects[i]->signalled) {
      Consume(*objects[i]);
      return WAIT_OBJECT_0 + i;
    }
  }
  return std::nullopt;
}

// Caller holds the mutex, and has just signalled an object: completes every
// listed wait that the objects' states now satisfy, oldest first.
void ReleaseWaiters() {
  auto& table = Table();
  bool released = false;
  for (Waiter* waiter = table.waiters.First(); waiter != nullptr;) {
    waiter->result = TrySatisfy(waiter->objects, waiter->count, waiter->waitAll);
    if (waiter->result) {
      waiter = table.waiters.Remove(*waiter);
      released = true;
    } else {
      waiter = waiter->next;
    }
  }
  if (released) table.completed.notify_all();
}

BOOL SetEventState(HANDLE handle, bool signalled) {
  std::lock_guard lock(KernelMutex());
  auto object = Find(handle);
  if (object == nullptr || object->kind != KernelObject::Kind::Event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->signalled = signalled;
  if (signalled) ReleaseWaiters();
  return TRUE;
}

}  // namespace

std::mutex& KernelMutex() { return Table().mutex.Native(); }

HANDLE OpenHandle(std::shared_ptr<KernelObject> object) noexcept {
  std::lock_guard lock(KernelMutex());
  auto& table = Table();
  const uintptr_t value = table.nextHandle;
  try {
    table.objects.emplace(value, std::move(object));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  table.nextHandle += 4;
  return reinterpret_cast<HANDLE>(value);
}

void Unlist(HANDLE handle) noexcept {
  std::lock_guard lock(KernelMutex());
  Table().objects.erase(reinterpret_cast<uintptr_t>(handle));
}

void ThreadStarting() {
  std::lock_guard lock(KernelMutex());
  ++Table().threadsRunning;
}

void ThreadReturned(KernelObject& thread) {
  std::lock_guard lock(KernelMutex());
  --Table().threadsRunning;
  thread.signalled = true;
  ReleaseWaiters();
}

}  // namespace detail

using detail::KernelObject;

namespace {
std::atomic<bool> g_EventCreationFails{false};
}  // namespace

void test::raw::SetEventCreationFails(bool fails) { g_EventCreationFails.store(fails); }

HANDLE WINAPI CreateEventA(void*, BOOL manualReset, BOOL initialState, const char* name) {
  if (g_EventCreationFails.load()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Named events would be shared between processes; nothing here needs them.
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  HANDLE event = nullptr;
  try {
    event = detail::OpenHandle(std::make_shared<KernelObject>(
        KernelObject{KernelObject::Kind::Event, manualReset != FALSE, initialState != FALSE, {}}));
  } catch (const std::bad_alloc&) {
  }
  if (event == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return event;
}

BOOL WINAPI SetEvent(HANDLE event) { return detail::SetEventState(event, true); }

BOOL WINAPI ResetEvent(HANDLE event) { return detail::SetEventState(event, false); }

BOOL WINAPI CloseHandle(HANDLE handle) {
  if (detail::IsCurrentProcess(handle)) return TRUE;
  std::shared_ptr<KernelObject> object;
  bool returned = false;
  {
    std::lock_guard lock(detail::KernelMutex());
    auto& objects = detail::Table().objects;
    auto found = objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found == objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(found->second);
    objects.erase(found);
    returned = object->signalled;
  }
  // A thread that has returned from its start routine is only exiting: join
  // it so that nothing of it outlives the handle. A running thread is
  // detached; it keeps its own reference to the object until it returns.
  if (object->kind == KernelObject::Kind::Thread && object->thread.joinable()) {
    if (returned) {
      object->thread.join();
    } else {
      object->thread.detach();
    }
  }
  detail::ObserveRelease("CloseHandle", handle, nullptr);
  return TRUE;
}

namespace {
std::atomic<test::WaitObserver> g_WaitObserver{nullptr};
}  // namespace

void test::raw::SetWaitObserver(WaitObserver observer) { g_WaitObserver.store(observer); }

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                    DWORD milliseconds) {
  if (test::WaitObserver observer = g_WaitObserver.load()) observer(count, handles, milliseconds);
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // Declared before the lock: the references are dropped after it is released,
  // so an object closed during the wait is freed outside the lock.
  std::array<std::shared_ptr<KernelObject>, MAXIMUM_WAIT_OBJECTS> objects;
  std::unique_lock lock(detail::KernelMutex());
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = detail::Find(handles[i]);
    if (objects[i] == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  if (auto result = detail::TrySatisfy(objects.data(), count, waitAll != FALSE)) return *result;
  if (milliseconds == 0) return WAIT_TIMEOUT;
  // From here on only a signal completes the wait (ReleaseWaiters), or the
  // time-out, after which the wait leaves the list unsatisfied.
  detail::Waiter waiter{objects.data(), count, waitAll != FALSE, std::nullopt};
  auto& table = detail::Table();
  table.waiters.Append(waiter);
  const auto satisfied = [&] { return waiter.result.has_value(); };
  const std::optional<bool> virtualWait =
      milliseconds == INFINITE ? std::nullopt : detail::OnVirtualClock(milliseconds, [&] {
        return table.completed.wait_for(lock, std::chrono::milliseconds(1), satisfied);
      });
  if (virtualWait) {
    if (*virtualWait) return *waiter.result;
    table.waiters.Remove(waiter);
    return WAIT_TIMEOUT;
  }
  if (milliseconds == INFINITE) {
    table.completed.wait(lock, satisfied);
  } else if (!table.completed.wait_until(lock, deadline, satisfied)) {
    table.waiters.Remove(waiter);
    return WAIT_TIMEOUT;
  }
  return *waiter.result;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

int test::OpenHandleCount() {
  std::lock_guard lock(detail::KernelMutex());
  return static_cast<int>(detail::Table().objects.size());
}

}  // namespace win32

// Handles, events and waits. One mutex and one condition variable serve every
// kernel object: waits are rare (a few per detection pass), so simplicity and
// obvious correctness win over per-object wake-ups.
#include "kernel_objects.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <unordered_map>

#include "release_observer.h"
#include "win32/test_seams.h"

namespace win32 {
namespace detail {
namespace {

struct KernelTable {
  std::mutex mutex;
  std::condition_variable changed;  // notified whenever an object is signalled
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Handle values count up in steps of 4, as on Windows; a closed value is
  // never handed out again, so a stale handle fails instead of reaching a
  // newer object.
  uintptr_t nextHandle = 0x100;
};

// Never destroyed: detached threads may still signal during process exit.
KernelTable& Table() {
  static KernelTable* table = new KernelTable;
  return *table;
}

// Caller holds the mutex.
std::shared_ptr<KernelObject> Find(HANDLE handle) {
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

BOOL SetEventState(HANDLE handle, bool signalled) {
  std::lock_guard lock(KernelMutex());
  auto object = Find(handle);
  if (object == nullptr || object->kind != KernelObject::Kind::Event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->signalled = signalled;
  if (signalled) Table().changed.notify_all();
  return TRUE;
}

}  // namespace

std::mutex& KernelMutex() { return Table().mutex; }

HANDLE OpenHandle(std::shared_ptr<KernelObject> object) {
  std::lock_guard lock(KernelMutex());
  auto& table = Table();
  uintptr_t value = table.nextHandle;
  table.nextHandle += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

void Signal(KernelObject& object) {
  std::lock_guard lock(KernelMutex());
  object.signalled = true;
  Table().changed.notify_all();
}

}  // namespace detail

using detail::KernelObject;

namespace {
std::atomic<bool> g_EventCreationFails{false};
}  // namespace

void test::SetEventCreationFails(bool fails) { g_EventCreationFails.store(fails); }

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
  return detail::OpenHandle(std::make_shared<KernelObject>(
      KernelObject{KernelObject::Kind::Event, manualReset != FALSE, initialState != FALSE, {}}));
}

BOOL WINAPI SetEvent(HANDLE event) { return detail::SetEventState(event, true); }

BOOL WINAPI ResetEvent(HANDLE event) { return detail::SetEventState(event, false); }

BOOL WINAPI CloseHandle(HANDLE handle) {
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

void test::SetWaitObserver(WaitObserver observer) { g_WaitObserver.store(observer); }

namespace {
std::atomic<test::ReleaseObserver> g_ReleaseObserver{nullptr};
}  // namespace

void test::SetReleaseObserver(ReleaseObserver observer) { g_ReleaseObserver.store(observer); }

void detail::ObserveRelease(const char* call, HANDLE handle, const char* library) {
  if (test::ReleaseObserver observer = g_ReleaseObserver.load()) observer(call, handle, library);
}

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
  auto& changed = detail::Table().changed;
  for (;;) {
    if (auto result = detail::TrySatisfy(objects.data(), count, waitAll != FALSE)) return *result;
    if (milliseconds == INFINITE) {
      changed.wait(lock);
    } else if (changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      return detail::TrySatisfy(objects.data(), count, waitAll != FALSE).value_or(WAIT_TIMEOUT);
    }
  }
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

int test::OpenHandleCount() {
  std::lock_guard lock(detail::KernelMutex());
  return static_cast<int>(detail::Table().objects.size());
}

}  // namespace win32

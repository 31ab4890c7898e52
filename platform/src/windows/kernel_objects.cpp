// Windows side of the platform layer.
// Events, waits and closing handles, each call forwarded to the
// system. The layer keeps only what the test seams read or set (which
// handles are open, a failing event creation, a wait observer, a virtual
// clock for the waits' time-outs).
#include "kernel_objects.h"

#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <set>

#include "win32/kernel.h"
#include "process_lock.h"
#include "release_observer.h"
#include "win32/test_seams.h"
#include "tick_seam.h"

namespace win32 {
using LayerOverlapped = OVERLAPPED;
// Taken before the Windows headers make their names macros.
inline constexpr DWORD kLayerIoPending = ERROR_IO_PENDING;
inline constexpr DWORD kLayerGenFailure = ERROR_GEN_FAILURE;
}  // namespace win32

#include "layout_check.h"
#include "system.h"

static_assert(sizeof(win32::HANDLE) == sizeof(::HANDLE));
// NotifyAddrChange of the system gets the layer's OVERLAPPED as it is.
ND_SAME_SIZE(win32::LayerOverlapped, ::OVERLAPPED);
ND_SAME_FIELD(win32::LayerOverlapped, ::OVERLAPPED, Internal);
ND_SAME_FIELD(win32::LayerOverlapped, ::OVERLAPPED, InternalHigh);
ND_SAME_FIELD(win32::LayerOverlapped, ::OVERLAPPED, Offset);
ND_SAME_FIELD(win32::LayerOverlapped, ::OVERLAPPED, OffsetHigh);
ND_SAME_FIELD(win32::LayerOverlapped, ::OVERLAPPED, Pointer);
ND_SAME_FIELD(win32::LayerOverlapped, ::OVERLAPPED, hEvent);
static_assert(win32::kLayerIoPending == ERROR_IO_PENDING &&
              win32::kLayerGenFailure == ERROR_GEN_FAILURE);

namespace win32 {
namespace {

// Handles of the events and threads made here and not yet closed. Destroyed
// at process detach, as every table of the layer (libraries.cpp).
struct OpenHandles {
  detail::ProcessLock mutex;
  std::set<HANDLE> handles;  // guarded by mutex
};
OpenHandles& TheOpenHandles() {
  static OpenHandles open;
  return open;
}

std::atomic<bool> eventCreationFails{false};
std::atomic<test::WaitObserver> waitObserver{nullptr};

void ObserveWait(DWORD count, const HANDLE* handles, DWORD milliseconds) {
  if (test::WaitObserver observer = waitObserver.load()) observer(count, handles, milliseconds);
}

}  // namespace

detail::HandleEntry detail::NewHandleEntry() noexcept {
  try {
    std::set<HANDLE> made{nullptr};
    return made.extract(made.begin());
  } catch (const std::bad_alloc&) {
    return {};
  }
}

HANDLE detail::RememberHandle(HANDLE handle, HandleEntry entry) {
  if (handle == nullptr) return handle;
  entry.value() = handle;
  OpenHandles& open = TheOpenHandles();
  std::lock_guard lock(open.mutex);
  open.handles.insert(std::move(entry));
  return handle;
}

HANDLE WINAPI CreateEventA(void* security, BOOL manualReset, BOOL initialState, const char* name) {
  detail::HandleEntry entry =
      eventCreationFails.load() ? detail::HandleEntry() : detail::NewHandleEntry();
  if (entry.empty()) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return detail::RememberHandle(::CreateEventA(static_cast<LPSECURITY_ATTRIBUTES>(security),
                                               manualReset, initialState, name),
                                std::move(entry));
}

BOOL WINAPI SetEvent(HANDLE event) { return ::SetEvent(event); }
BOOL WINAPI ResetEvent(HANDLE event) { return ::ResetEvent(event); }

BOOL WINAPI CloseHandle(HANDLE handle) {
  const BOOL closed = ::CloseHandle(handle);
  if (closed) {
    {
      OpenHandles& open = TheOpenHandles();
      std::lock_guard lock(open.mutex);
      open.handles.erase(handle);
    }
    detail::ObserveRelease("CloseHandle", handle, nullptr);
  }
  return closed;
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                    DWORD milliseconds) {
  ObserveWait(count, handles, milliseconds);
  if (milliseconds != 0 && milliseconds != INFINITE) {
    DWORD result = WAIT_TIMEOUT;
    const std::optional<bool> signalled = detail::OnVirtualClock(milliseconds, [&] {
      result = ::WaitForMultipleObjects(count, handles, waitAll, 1);
      return result != WAIT_TIMEOUT;
    });
    if (signalled) return result;
  }
  return ::WaitForMultipleObjects(count, handles, waitAll, milliseconds);
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

int test::OpenHandleCount() {
  OpenHandles& open = TheOpenHandles();
  std::lock_guard lock(open.mutex);
  return static_cast<int>(open.handles.size());
}

void test::raw::SetEventCreationFails(bool fails) { eventCreationFails.store(fails); }
void test::raw::SetWaitObserver(WaitObserver observer) { waitObserver.store(observer); }

}  // namespace win32

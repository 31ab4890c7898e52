// Linux side of the platform layer.
// _beginthreadex: runtime threads as waitable kernel objects.
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <system_error>

#include "kernel_objects.h"
#include "link_cache.h"
#include "win32/test_seams.h"

namespace win32 {
namespace {

std::atomic<bool> creationFails{false};
std::atomic<unsigned> nextThreadId{1};

}  // namespace

// The stack size is left to the system (std::thread cannot set it), and the
// thread always runs at once: creating it suspended is not supported.
uintptr_t _beginthreadex(void*, unsigned, ThreadStartRoutine start, void* parameter,
                         unsigned initFlags, unsigned* threadId) {
  if (start == nullptr || initFlags != 0) {
    errno = EINVAL;
    return 0;
  }
  if (creationFails.load()) {
    errno = EAGAIN;
    return 0;
  }
  // The handle is listed before the thread starts, and taken back when it
  // cannot start: a thread runs exactly when the caller got its handle.
  // Errors as the C runtime gives them: EAGAIN for no thread, EACCES for no
  // memory.
  using detail::KernelObject;
  std::shared_ptr<KernelObject> object;
  try {
    object = std::make_shared<KernelObject>(KernelObject{KernelObject::Kind::Thread, true, false, {}});
  } catch (const std::bad_alloc&) {
    errno = EACCES;
    return 0;
  }
  const HANDLE handle = detail::OpenHandle(object);
  if (handle == nullptr) {
    errno = EACCES;
    return 0;
  }
  std::thread thread;
  detail::ThreadStarting();
  try {
    // The thread owns a reference until its start routine has returned, so
    // the object outlives an early CloseHandle.
    thread = std::thread([object, start, parameter] {
      {
        const detail::ThreadInOneNamespace oneNamespace;
        start(parameter);
      }
      detail::ThreadReturned(*object);
    });
  } catch (const std::system_error&) {
    errno = EAGAIN;
  } catch (const std::bad_alloc&) {
    errno = EACCES;
  }
  if (!thread.joinable()) {
    detail::ThreadReturned(*object);
    detail::Unlist(handle);
    return 0;
  }
  {
    std::lock_guard lock(detail::KernelMutex());
    object->thread = std::move(thread);
  }
  if (threadId != nullptr) *threadId = nextThreadId.fetch_add(1);
  return reinterpret_cast<uintptr_t>(handle);
}

void test::raw::SetThreadCreationFails(bool fails) { creationFails.store(fails); }

}  // namespace win32

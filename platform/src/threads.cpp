// _beginthreadex: runtime threads as waitable kernel objects.
#include <atomic>
#include <cerrno>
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
  using detail::KernelObject;
  auto object = std::make_shared<KernelObject>(KernelObject{KernelObject::Kind::Thread, true, false, {}});
  try {
    // The thread owns a reference until its start routine has returned, so
    // the object outlives an early CloseHandle.
    object->thread = std::thread([object, start, parameter] {
      {
        const detail::ThreadInOneNamespace oneNamespace;
        start(parameter);
      }
      detail::Signal(*object);
    });
  } catch (const std::system_error&) {
    errno = EAGAIN;
    return 0;
  }
  if (threadId != nullptr) *threadId = nextThreadId.fetch_add(1);
  return reinterpret_cast<uintptr_t>(detail::OpenHandle(std::move(object)));
}

void test::raw::SetThreadCreationFails(bool fails) { creationFails.store(fails); }

}  // namespace win32

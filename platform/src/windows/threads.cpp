// Windows side of the platform layer.
// _beginthreadex, the C runtime's, with each thread's handle listed
// for the handle seam and a seam that makes creation fail.
#include <atomic>
#include <cerrno>

#include "kernel_objects.h"
#include "win32/kernel.h"
#include "win32/test_seams.h"

namespace win32 {
using LayerThreadStart = ThreadStartRoutine;
}  // namespace win32

#include "system.h"

namespace win32 {
namespace {

std::atomic<bool> threadCreationFails{false};

}  // namespace

uintptr_t _beginthreadex(void* security, unsigned stackSize, LayerThreadStart start,
                         void* parameter, unsigned initFlags, unsigned* threadId) {
  if (threadCreationFails.load()) {
    errno = EAGAIN;
    return 0;
  }
  detail::HandleEntry entry = detail::NewHandleEntry();
  if (entry.empty()) {
    errno = EACCES;  // the C runtime's error for no memory
    return 0;
  }
  const uintptr_t thread =
      ::_beginthreadex(security, stackSize, start, parameter, initFlags, threadId);
  detail::RememberHandle(reinterpret_cast<HANDLE>(thread), std::move(entry));
  return thread;
}

void test::raw::SetThreadCreationFails(bool fails) { threadCreationFails.store(fails); }

}  // namespace win32

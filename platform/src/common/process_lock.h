// Both sides of the platform layer, Linux and Windows.
// The lock of the layer's process-wide tables.
//
// On Windows, std::mutex (over winpthreads) takes its system lock from the
// heap at its first lock and, its destructor being trivial there, never
// gives it back: every load and unload of an image with the layer linked in
// would leave one block per table. An SRW lock needs no memory and no
// clean-up (windows/process_lock.cpp). On Linux std::mutex already is that.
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
#include <mutex>

namespace win32::detail {
using ProcessLock = std::mutex;
}  // namespace win32::detail
#endif

// Linux side of the platform layer.
// Internal to the platform: the process-wide table of kernel objects behind
// HANDLE values (events and threads) and the one lock that guards them all.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "win32/kernel.h"

namespace win32::detail {

// A waitable kernel object. Kind::Process is the current process, never
// signalled, reached only through its pseudo-handle.
// Threading: `signalled` is guarded by KernelMutex(). `thread` is written by
// _beginthreadex, under KernelMutex(), after the handle was listed but before
// it is given to the caller, and read by CloseHandle after the handle was
// taken out of the table, so no two threads ever touch it at once.
// Ownership: shared by the handle table (one reference per open handle), every
// wait in progress, and a thread's own start routine until it has returned.
struct KernelObject {
  enum class Kind { Event, Thread, Process };
  Kind kind;
  bool manualReset;  // threads stay signalled once they have returned
  bool signalled;
  std::thread thread;  // Kind::Thread only
};

std::mutex& KernelMutex();

// Lists `object` under a new handle value; values are never reused. Null,
// with nothing listed, when the table has no memory for it.
HANDLE OpenHandle(std::shared_ptr<KernelObject> object) noexcept;

// Takes a handle that OpenHandle listed out of the table again, before it
// was given to anybody (the thread it stands for could not be started).
void Unlist(HANDLE handle) noexcept;

// A thread of _beginthreadex is about to start (or could not: then it
// returned at once); its start routine has returned and it touches the
// table no more: signals its object. Both take KernelMutex().
void ThreadStarting();
void ThreadReturned(KernelObject& thread);

}  // namespace win32::detail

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
// _beginthreadex before the handle is published and read by CloseHandle after
// the handle was taken out of the table, so no two threads ever touch it at once.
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

// Publishes `object` under a new handle value; values are never reused.
HANDLE OpenHandle(std::shared_ptr<KernelObject> object);

// Signals `object` and wakes every wait. Takes KernelMutex().
void Signal(KernelObject& object);

}  // namespace win32::detail

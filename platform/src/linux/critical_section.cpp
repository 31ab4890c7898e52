// Linux side of the platform layer.
// Critical sections: recursive, like Windows, so a thread may enter again
// what it already holds.
#include <mutex>

#include "win32/kernel.h"

namespace win32 {

namespace {
std::recursive_mutex& Mutex(CRITICAL_SECTION* section) {
  return *static_cast<std::recursive_mutex*>(section->impl);
}
}  // namespace

void WINAPI InitializeCriticalSection(CRITICAL_SECTION* section) {
  section->impl = new std::recursive_mutex;
}

void WINAPI EnterCriticalSection(CRITICAL_SECTION* section) { Mutex(section).lock(); }

void WINAPI LeaveCriticalSection(CRITICAL_SECTION* section) { Mutex(section).unlock(); }

void WINAPI DeleteCriticalSection(CRITICAL_SECTION* section) {
  delete &Mutex(section);
  section->impl = nullptr;
}

}  // namespace win32

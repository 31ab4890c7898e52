// The engine's locks: critical sections of the platform layer. On Windows a
// std::mutex (over the statically linked thread library) takes memory at its
// first lock that nothing gives back, once for every load of the image; a
// critical section is made and deleted by its owner.
#pragma once

#include <win32/kernel.h>

// A critical section held for one scope, and left on every way out of it:
// an exception (an allocation refused) on its way to the method's catch must
// not leave the lock held for ever.
class Locked {
 public:
  explicit Locked(win32::CRITICAL_SECTION& lock) : m_Lock(lock) { win32::EnterCriticalSection(&m_Lock); }
  ~Locked() { win32::LeaveCriticalSection(&m_Lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  win32::CRITICAL_SECTION& m_Lock;
};

// A critical section that lives as long as this object.
class CriticalSection {
 public:
  CriticalSection() { win32::InitializeCriticalSection(&m_Section); }
  ~CriticalSection() { win32::DeleteCriticalSection(&m_Section); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  win32::CRITICAL_SECTION& Get() { return m_Section; }

 private:
  win32::CRITICAL_SECTION m_Section;
};

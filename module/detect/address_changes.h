// The system's notice of a change of the IPv4 addresses or links
// ("iphlpapi.dll" NotifyAddrChange): it ends DetectionThread's pause, so that
// a change is probed at once instead of after the pause. Without it (library
// or function missing, or a request the system refuses) the pause simply
// runs its time, as it would anyway.
//
// Ownership: a member of the Detector, which binds the library in Initialize
// and frees it in its destructor, after the thread has ended. The event that
// the system signals is the Detector's; the request's structure lives here,
// so it stays in place for as long as a request may be pending.
// Threading: Bind on the thread that initialises the Detector, before the
// thread starts; Arm, Armed, Signalled and Cancel on DetectionThread alone.
// Whether a request is pending is known here alone: DetectionThread's pause
// is the one wait on the event and says when it saw the event signalled.
#pragma once

#include <win32/bound_library.h>
#include <win32/iphlpapi.h>
#include <win32/kernel.h>

class AddressChanges {
 public:
  void Bind();
  // Frees the library; no request may be pending.
  void Reset() { m_Library.Reset(); }

  // Resets `event` and asks the system to signal it at the next change.
  // False when no notice can be had: from then on when that cannot change,
  // or until the next call when the system could not take it just now.
  bool Arm(win32::HANDLE event);
  // A request is pending: its event ends the pause. It may have completed
  // since the last wait on the event, which then reports it at once.
  bool Armed() const { return m_bPending; }
  // The pause saw the event signalled: the request completed, and the next
  // pass asks for another.
  void Signalled() { m_bPending = false; }
  // Ends the pending request, if any, and waits (bounded) until the system
  // has completed it, so that the structure may be freed.
  void Cancel();

 private:
  using IpHlpApiLibrary =
      win32::BoundLibrary<win32::NotifyAddrChangeFn, win32::CancelIPChangeNotifyFn>;

  IpHlpApiLibrary m_Library;
  win32::OVERLAPPED m_Overlapped{};
  // The system's handle of the requests; it stays the system's.
  win32::HANDLE m_hNotify = nullptr;
  bool m_bPending = false;
  bool m_bRefused = false;  // for good
};

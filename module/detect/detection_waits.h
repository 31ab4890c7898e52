// The waits of DetectionThread: the run wait before each pass, and the
// pause after it, which a time-out, the finish event, a refresh or a change
// notice ends. Every wait has the finish event first, so that it wins over
// any other event signalled at the same moment.
// Threading: DetectionThread's alone, as are the AddressChanges and the
// NoticePacing they are given.
#pragma once

#include <win32/kernel.h>

#include "address_changes.h"
#include "hostcalls/owner.h"
#include "notice_pacing.h"

// The events of the Detector that the thread waits on; `change` is the one
// the system signals for an address-change request (null when it could not
// be made).
struct ThreadEvents {
  win32::HANDLE finish;
  win32::HANDLE run;
  win32::HANDLE refresh;
  win32::HANDLE change;
};

// What ended a pause. A wait that failed (a handle closed under the thread)
// could never be satisfied and would make the thread spin: it is traced and
// taken as kFinish.
enum class PauseEnd { kFinish, kTimeOut, kRefresh, kChange };

// The run wait: true when detection runs, false when the thread is to end.
bool WaitToRun(const tOwner* owner, const ThreadEvents& events);

// The pause of `ms`. A change notice ends it only while `changes` is armed,
// and then after the hold that `pacing` gives, during which the finish
// event and a refresh still end it at once.
PauseEnd Pause(const tOwner* owner, const ThreadEvents& events, AddressChanges& changes,
               const NoticePacing& pacing, win32::DWORD ms);

#include "detection_waits.h"

#include <cstddef>

#include <hostapi/netdetect.h>

#include "hostcalls/trace.h"

namespace {

bool WaitFailed(const tOwner* owner, win32::DWORD result) {
  if (result != win32::WAIT_FAILED) return false;
  Trace(owner, hostapi::trace::kThreadWaitFailed, static_cast<unsigned>(win32::GetLastError()));
  return true;
}

// Waits on `handles` for any one of them and names the end by `ends`, which
// gives, for each handle in the same place, the end it stands for.
template <size_t N>
PauseEnd WaitForAny(const tOwner* owner, const win32::HANDLE (&handles)[N],
                    const PauseEnd (&ends)[N], win32::DWORD ms) {
  const win32::DWORD result = win32::WaitForMultipleObjects(N, handles, win32::FALSE, ms);
  if (WaitFailed(owner, result)) return PauseEnd::kFinish;
  if (result == win32::WAIT_TIMEOUT) return PauseEnd::kTimeOut;
  return ends[result - win32::WAIT_OBJECT_0];
}

}  // namespace

bool WaitToRun(const tOwner* owner, const ThreadEvents& events) {
  const win32::HANDLE runWait[] = {events.finish, events.run};
  const win32::DWORD result =
      win32::WaitForMultipleObjects(2, runWait, win32::FALSE, win32::INFINITE);
  return !WaitFailed(owner, result) && result == win32::WAIT_OBJECT_0 + 1;
}

// The change event comes before the refresh event: when both are signalled
// the pause sees the notice, so that the request is known to have completed,
// and the hold that follows ends at once on the refresh.
PauseEnd Pause(const tOwner* owner, const ThreadEvents& events, AddressChanges& changes,
               const NoticePacing& pacing, win32::DWORD ms) {
  if (!changes.Armed()) {
    return WaitForAny(owner, {events.finish, events.refresh},
                      {PauseEnd::kFinish, PauseEnd::kRefresh}, ms);
  }
  const PauseEnd end =
      WaitForAny(owner, {events.finish, events.change, events.refresh},
                 {PauseEnd::kFinish, PauseEnd::kChange, PauseEnd::kRefresh}, ms);
  if (end != PauseEnd::kChange) return end;
  changes.Signalled();
  const PauseEnd held = WaitForAny(owner, {events.finish, events.refresh},
                                   {PauseEnd::kFinish, PauseEnd::kRefresh},
                                   pacing.HoldFor(win32::GetTickCount()));
  return held == PauseEnd::kTimeOut ? PauseEnd::kChange : held;
}

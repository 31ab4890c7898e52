// DetectionThread: the one background thread of a Detector. It polls the
// connection state in passes, reports changes as host messages, and pauses
// between passes; a change of the addresses or links that the system reports
// ends the pause early, though never sooner than kNoticeSpacing after the
// pass. Created by the first StartDetection; ends only when the destructor
// sets the finish event.
#include <exception>

#include <hostapi/netdetect.h>

#include "detector.h"
#include "hostcalls/host_boundary.h"
#include "hostcalls/trace.h"

namespace {

constexpr win32::DWORD kPollNoticeInterval = 30000;
constexpr win32::DWORD kPauseNetworkOff = 100;
constexpr win32::DWORD kPauseSeekingInternet = 3000;
constexpr win32::DWORD kPauseSettled = 10000;

// The least time from the end of a pass to a pass that an address-change
// notice starts. Where links and addresses churn all the time (a host of
// containers, a machine whose namespaces come and go), every notice would
// otherwise start a pass at once, and with Internet events every pass sweeps
// the servers. 100 ms is the pause of a network that is off: however often
// notices come, the passes run no faster than the thread polls anyway, and a
// single change is still reported within a tenth of a second.
constexpr win32::DWORD kNoticeSpacing = 100;
// The spacing is never longer than a pause, so waiting it out never makes a
// pause last longer than its own time-out would.
static_assert(kNoticeSpacing <= kPauseNetworkOff);

// Variables of the thread: what the current pass found and what was last
// reported. They belong to DetectionThread alone.
struct PassState {
  State m_NetState = StateUnknown;
  hostapi::tDWORD m_ConnectionState = 0;
  State m_InetState = StateUnknown;
  State lastNetState = StateUnknown;
  hostapi::tDWORD lastConnectionState = 0;
  State lastInetState = StateUnknown;
  win32::DWORD lastPollTick = 0;  // 0: no notice sent yet
};

const char* OnOff(State state) { return state == StateOn ? "on" : "off"; }

win32::DWORD ChoosePause(State netState, bool detectInet, State inetState) {
  if (netState != StateOn) return kPauseNetworkOff;
  if (detectInet && inetState != StateOn) return kPauseSeekingInternet;
  return kPauseSettled;
}

// A wait that fails (a handle closed under the thread, or one that was never
// made) can never be satisfied and would make the thread spin: it is taken
// as a request to finish, traced with the system's error code.
bool WaitFailed(const tOwner* owner, win32::DWORD result) {
  if (result != win32::WAIT_FAILED) return false;
  Trace(owner, hostapi::trace::kThreadWaitFailed, static_cast<unsigned>(win32::GetLastError()));
  return true;
}

// The run wait: true when detection runs, false when the finish event is set
// or the wait failed.
bool WaitToRun(const tOwner* owner, const win32::HANDLE (&runWait)[2]) {
  const win32::DWORD result =
      win32::WaitForMultipleObjects(2, runWait, win32::FALSE, win32::INFINITE);
  return !WaitFailed(owner, result) && result == win32::WAIT_OBJECT_0 + 1;
}

// An address-change notice that came less than kNoticeSpacing after the
// pause began (the end of the last pass) is held until the spacing has
// passed, waiting on finish and refresh alone, which still end it at once.
// The changes of that time are not lost: the pass that follows reads the
// state as they left it. False when the wait failed.
bool SpaceNotice(const tOwner* owner, const win32::HANDLE (&pauseWait)[3],
                 win32::DWORD pauseStart) {
  const win32::DWORD elapsed = win32::GetTickCount() - pauseStart;
  if (elapsed >= kNoticeSpacing) return true;
  return !WaitFailed(owner, win32::WaitForMultipleObjects(2, pauseWait, win32::FALSE,
                                                          kNoticeSpacing - elapsed));
}

// The pause: false when it failed, which finishes the thread as the finish
// event does. Time-out, refresh, finish and an address change all lead on to
// the run wait, a change after the spacing; the address-change event takes
// part only while a notice of the system is pending.
bool Pause(const tOwner* owner, const win32::HANDLE (&pauseWait)[3], bool changesArmed,
           win32::DWORD ms) {
  const win32::DWORD pauseStart = win32::GetTickCount();
  const win32::DWORD count = changesArmed ? 3 : 2;
  const win32::DWORD result = win32::WaitForMultipleObjects(count, pauseWait, win32::FALSE, ms);
  if (WaitFailed(owner, result)) return false;
  return result != win32::WAIT_OBJECT_0 + 2 || SpaceNotice(owner, pauseWait, pauseStart);
}

// Asks for the next change before the pass reads the state, so that a change
// while the pass runs ends the pause that follows it. A notice still pending
// is kept; one that was signalled is asked for again.
void RearmAddressChanges(AddressChanges& changes, win32::HANDLE event) {
  if (changes.Armed() && win32::WaitForSingleObject(event, 0) == win32::WAIT_TIMEOUT) return;
  changes.Arm(event);
}

}  // namespace

unsigned WINAPI DetectionThreadProc(void* parameter) {
  auto* detector = static_cast<Detector*>(parameter);
  detector->m_DetectionThreadId.store(std::this_thread::get_id());
  return detector->DetectionThread();
}

bool Detector::IsOwnThread() const {
  return m_DetectionThreadId.load() == std::this_thread::get_id();
}

// Once the owner has closed the object from inside a handler, it is gone: the
// pass sends nothing more and stops.
bool Detector::Notify(hostapi::tDWORD msgId) {
  host::SendToOwner(m_Owner, msgId, nullptr, nullptr);
  return m_Owner != nullptr;
}

unsigned Detector::DetectionThread() {
  Trace(m_Owner, hostapi::trace::kThreadStarted);
  PassState s;
  const win32::HANDLE runWait[] = {m_hFinishEvent.Get(), m_hRunEvent.Get()};
  const win32::HANDLE pauseWait[] = {m_hFinishEvent.Get(), m_hRefreshEvent.Get(),
                                     m_hAddressChangeEvent.Get()};

  while (WaitToRun(m_Owner, runWait)) {
    // The pass is where this thread enters the module's work: an exception in
    // it (an allocation refused) ends the pass, not the thread. What it found
    // is unknown, nothing is reported for it, and the thread goes on to its
    // pause, the short one of an unknown network.
    try {
      RearmAddressChanges(m_AddressChanges, m_hAddressChangeEvent.Get());
      if (win32::WaitForSingleObject(m_hRefreshEvent.Get(), 0) == win32::WAIT_OBJECT_0) {
        win32::ResetEvent(m_hRefreshEvent.Get());
        s.lastConnectionState = 0;
        s.lastNetState = StateUnknown;
        s.lastInetState = StateUnknown;
      }

      // The unsigned difference keeps the rule right across the wrap of the
      // tick count after about 49.7 days.
      win32::DWORD now = win32::GetTickCount();
      if (s.lastPollTick == 0 || now - s.lastPollTick > kPollNoticeInterval) {
        s.lastPollTick = now;
        if (!Notify(hostapi::pm_POLL_NOTICE)) break;
      }

      s.m_ConnectionState = 0;
      s.m_NetState = StateUnknown;
      s.m_InetState = StateUnknown;
      ProbeStates(m_bDetectInet, s.m_ConnectionState, s.m_NetState, s.m_InetState);

      Trace(m_Owner, hostapi::trace::kPassStates, s.m_NetState, s.lastNetState, s.m_ConnectionState, s.lastConnectionState,
            m_bDetectInet ? 1 : 0, s.m_InetState, s.lastInetState);

      if (s.m_NetState != s.lastNetState || s.m_ConnectionState != s.lastConnectionState) {
        Trace(m_Owner, hostapi::trace::kNetState, OnOff(s.m_NetState));
        if (s.m_NetState == StateOn && !Notify(hostapi::pm_NETWORK_AVAILABLE)) break;
        s.lastNetState = s.m_NetState;
        s.lastConnectionState = s.m_ConnectionState;
      }

      if (m_bDetectInet && s.m_InetState != s.lastInetState) {
        Trace(m_Owner, hostapi::trace::kInternetState, OnOff(s.m_InetState));
        if (s.m_InetState == StateOn && !Notify(hostapi::pm_INTERNET_AVAILABLE)) break;
        s.lastInetState = s.m_InetState;
      }
    } catch (const std::exception& caught) {
      TraceCaught(m_Owner, "DetectionThread pass", caught);
      s.m_ConnectionState = 0;
      s.m_NetState = StateUnknown;
      s.m_InetState = StateUnknown;
    }

    if (!Pause(m_Owner, pauseWait, m_AddressChanges.Armed(),
               ChoosePause(s.m_NetState, m_bDetectInet, s.m_InetState))) {
      break;
    }
  }
  m_AddressChanges.Cancel();
  Trace(m_Owner, hostapi::trace::kThreadFinished);
  return 0;
}

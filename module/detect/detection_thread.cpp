// DetectionThread: the one background thread of a Detector. It polls the
// connection state in passes, reports changes as host messages, and pauses
// between passes; a change of the addresses or links that the system reports
// ends the pause early (detection_waits.cpp, notice_pacing.h). Created by the
// first StartDetection; ends only when the destructor sets the finish event.
#include <exception>

#include <hostapi/netdetect.h>

#include "detection_waits.h"
#include "detector.h"
#include "hostcalls/host_boundary.h"
#include "hostcalls/trace.h"

namespace {

constexpr win32::DWORD kPollNoticeInterval = 30000;
// A network that is off is polled every 100 ms where no change notice can be
// had. Where it is armed, the notice ends the pause the moment a link or an
// address comes, so the pause is only the fallback for a change the notice
// does not cover, and once a second is enough.
constexpr win32::DWORD kPauseNetworkOff = 100;
constexpr win32::DWORD kPauseNetworkOffNoticed = 1000;
constexpr win32::DWORD kPauseSeekingInternet = 3000;
constexpr win32::DWORD kPauseSettled = 10000;
// How long the Internet decision of a sweep holds for the passes that change
// notices start while the network stays as it was: links that come and go
// without changing it (containers, virtual links) would otherwise have every
// notice sweep the servers, which by default are public hosts.
constexpr win32::DWORD kDecisionKept = 1000;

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
  // m_InetState is an Internet decision (a sweep, or what the flags allow
  // without one) made at lastDecisionTick.
  bool bDecided = false;
  win32::DWORD lastDecisionTick = 0;
};

const char* OnOff(State state) { return state == StateOn ? "on" : "off"; }

win32::DWORD ChoosePause(State netState, bool detectInet, State inetState, bool changesArmed) {
  if (netState != StateOn) return changesArmed ? kPauseNetworkOffNoticed : kPauseNetworkOff;
  if (detectInet && inetState != StateOn) return kPauseSeekingInternet;
  return kPauseSettled;
}

bool TakeRefresh(win32::HANDLE refresh) {
  if (win32::WaitForSingleObject(refresh, 0) != win32::WAIT_OBJECT_0) return false;
  win32::ResetEvent(refresh);
  return true;
}

// The probe step of one pass. A pass that a change notice started keeps the
// last Internet decision when it finds the network state and flags as the
// last pass found them, within kDecisionKept of the end of that decision.
void ProbePass(Detector& detector, PassState& s, bool detectInet, bool noticed) {
  const State lastPassNetState = s.m_NetState;
  const hostapi::tDWORD lastPassConnectionState = s.m_ConnectionState;
  s.m_ConnectionState = 0;
  s.m_NetState = StateUnknown;
  detector.ProbeConnection(s.m_ConnectionState, s.m_NetState);
  if (!detectInet) {
    s.m_InetState = StateUnknown;
    s.bDecided = false;
    return;
  }
  const bool sameNetwork =
      s.m_NetState == lastPassNetState && s.m_ConnectionState == lastPassConnectionState;
  if (noticed && sameNetwork && s.bDecided &&
      win32::GetTickCount() - s.lastDecisionTick < kDecisionKept) {
    return;
  }
  s.m_InetState = detector.ProbeInternet(s.m_ConnectionState, s.m_NetState);
  s.bDecided = true;
  s.lastDecisionTick = win32::GetTickCount();
}

}  // namespace

unsigned WINAPI DetectionThreadProc(void* parameter) {
  auto* detector = static_cast<Detector*>(parameter);
  detector->m_Ended.ThreadStarted();
  return detector->DetectionThread();
}

// Once the owner has closed the object from inside a handler, it is gone: the
// pass sends nothing more and stops.
bool Detector::Notify(hostapi::tDWORD msgId) {
  host::SendToOwner(m_Owner, msgId, nullptr, nullptr);
  return m_Owner != nullptr;
}

// The thread reads m_Owner without a lock; Orphan runs where it cannot be
// reading it (detector.h).
void Detector::Orphan() {
  m_Owner = nullptr;
  win32::SetEvent(m_hFinishEvent.Get());
}

unsigned Detector::DetectionThread() {
  Trace(m_Owner, hostapi::trace::kThreadStarted);
  PassState s;
  NoticePacing pacing;
  const ThreadEvents events{m_hFinishEvent.Get(), m_hRunEvent.Get(), m_hRefreshEvent.Get(),
                            m_hAddressChangeEvent.Get()};
  PauseEnd pauseEnd = PauseEnd::kTimeOut;  // the first pass is no notice's

  while (WaitToRun(m_Owner, events)) {
    // The pass is where this thread enters the module's work: an exception in
    // it (an allocation refused) ends the pass, not the thread. What it found
    // is unknown, nothing is reported for it, and the thread goes on to its
    // pause, the short one of an unknown network.
    try {
      // Asked for before the pass reads the state, so that a change while the
      // pass runs ends the pause that follows it.
      if (!m_AddressChanges.Armed()) m_AddressChanges.Arm(events.change);
      const bool refreshed = TakeRefresh(events.refresh);
      if (refreshed) {
        s.lastConnectionState = 0;
        s.lastNetState = StateUnknown;
        s.lastInetState = StateUnknown;
      }

      // The unsigned difference keeps the rule right across the wrap of the
      // tick count after about 49.7 days.
      win32::DWORD now = win32::GetTickCount();
      pacing.PassStarted(now);
      if (s.lastPollTick == 0 || now - s.lastPollTick > kPollNoticeInterval) {
        s.lastPollTick = now;
        if (!Notify(hostapi::pm_POLL_NOTICE)) break;
      }

      ProbePass(*this, s, m_bDetectInet, pauseEnd == PauseEnd::kChange && !refreshed);

      Trace(m_Owner, hostapi::trace::kPassStates, static_cast<int>(s.m_NetState), static_cast<int>(s.lastNetState),
            s.m_ConnectionState, s.lastConnectionState, m_bDetectInet ? 1 : 0, static_cast<int>(s.m_InetState),
            static_cast<int>(s.lastInetState));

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
      s.bDecided = false;
    }

    const win32::DWORD pause = ChoosePause(s.m_NetState, m_bDetectInet, s.m_InetState,
                                           m_AddressChanges.Armed());
    pauseEnd = Pause(m_Owner, events, m_AddressChanges, pacing, pause);
    if (pauseEnd == PauseEnd::kFinish) break;
  }
  m_AddressChanges.Cancel();
  Trace(m_Owner, hostapi::trace::kThreadFinished);
  m_Ended.ThreadEnded();
  return 0;
}

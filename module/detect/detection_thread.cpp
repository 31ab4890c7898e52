// DetectionThread: the one background thread of a Detector. It polls the
// connection state in passes, reports changes as host messages, and pauses
// between passes. Created by the first StartDetection; ends only when the
// destructor sets the finish event.
#include <hostapi/netdetect.h>

#include "detector.h"
#include "plugin/host_calls.h"
#include "plugin/netdetect_object.h"
#include "plugin/trace.h"

namespace {

constexpr win32::DWORD kPollNoticeInterval = 30000;
constexpr win32::DWORD kPauseNetworkOff = 100;
constexpr win32::DWORD kPauseSeekingInternet = 3000;
constexpr win32::DWORD kPauseSettled = 10000;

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

// The run wait: true when detection runs, false when the finish event is set.
// The thread ends only on the finish event. A wait that fails (it cannot while
// the handles live, and they live as long as the thread) is tried again after
// the short pause, so that it neither ends the thread nor spins.
bool WaitToRun(const win32::HANDLE (&runWait)[2]) {
  for (;;) {
    switch (win32::WaitForMultipleObjects(2, runWait, win32::FALSE, win32::INFINITE)) {
      case win32::WAIT_OBJECT_0:
        return false;
      case win32::WAIT_OBJECT_0 + 1:
        return true;
      default:
        win32::Sleep(kPauseNetworkOff);
    }
  }
}

void Send(NetDetect* owner, hostapi::tDWORD msgId) {
  host::SendMsg(owner->Sys(), hostapi::NetDetectMsgClass, msgId, nullptr, nullptr);
}

}  // namespace

unsigned WINAPI DetectionThreadProc(void* parameter) {
  return static_cast<Detector*>(parameter)->DetectionThread();
}

void Detector::SendPollNotice() {
  if (m_Owner != nullptr) Send(m_Owner, hostapi::pm_POLL_NOTICE);
}

unsigned Detector::DetectionThread() {
  Trace(m_Owner, kTraceLifecycle, "ndet\tDetectionThread started");
  PassState s;
  const win32::HANDLE runWait[] = {m_hFinishEvent, m_hRunEvent};
  const win32::HANDLE pauseWait[] = {m_hFinishEvent, m_hRefreshEvent};

  while (WaitToRun(runWait)) {
    if (win32::WaitForSingleObject(m_hRefreshEvent, 0) == win32::WAIT_OBJECT_0) {
      win32::ResetEvent(m_hRefreshEvent);
      s.lastConnectionState = 0;
      s.lastNetState = StateUnknown;
      s.lastInetState = StateUnknown;
    }

    // The unsigned difference keeps the rule right across the wrap of the
    // tick count after about 49.7 days.
    win32::DWORD now = win32::GetTickCount();
    if (s.lastPollTick == 0 || now - s.lastPollTick > kPollNoticeInterval) {
      s.lastPollTick = now;
      SendPollNotice();
    }

    s.m_ConnectionState = 0;
    s.m_NetState = StateUnknown;
    s.m_InetState = StateUnknown;
    ProbeStates(m_bDetectInet, s.m_ConnectionState, s.m_NetState, s.m_InetState);

    Trace(m_Owner, kTraceDetail,
          "ndet\tm_NetState: %i, lastNetState: %i, m_ConnectionState: %x, "
          "lastConnectionState: %x, m_bDetectInet: %i, m_InetState: %i, lastInetState: %i",
          s.m_NetState, s.lastNetState, s.m_ConnectionState, s.lastConnectionState,
          m_bDetectInet ? 1 : 0, s.m_InetState, s.lastInetState);

    if (s.m_NetState != s.lastNetState || s.m_ConnectionState != s.lastConnectionState) {
      Trace(m_Owner, kTraceLifecycle, "ndet\tNet state is %s", OnOff(s.m_NetState));
      if (s.m_NetState == StateOn) Send(m_Owner, hostapi::pm_NETWORK_AVAILABLE);
      s.lastNetState = s.m_NetState;
      s.lastConnectionState = s.m_ConnectionState;
    }

    if (m_bDetectInet && s.m_InetState != s.lastInetState) {
      Trace(m_Owner, kTraceLifecycle, "ndet\tInternet state is %s", OnOff(s.m_InetState));
      if (s.m_InetState == StateOn) Send(m_Owner, hostapi::pm_INTERNET_AVAILABLE);
      s.lastInetState = s.m_InetState;
    }

    // Time-out, refresh and finish all lead on to the run wait.
    win32::WaitForMultipleObjects(2, pauseWait, win32::FALSE,
                                  ChoosePause(s.m_NetState, m_bDetectInet, s.m_InetState));
  }
  Trace(m_Owner, kTraceLifecycle, "ndet\tDetectionThread finished");
  return 0;
}

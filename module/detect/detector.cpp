#include "detector.h"

#include <hostapi/netdetect.h>
#include <win32/winsock.h>

#include "hostcalls/trace.h"
#include "locked.h"

namespace {

// Manual reset, not signalled, no name; null when it cannot be made.
win32::UniqueEvent CreateManualResetEvent() {
  return win32::UniqueEvent(win32::CreateEventA(nullptr, win32::TRUE, win32::FALSE, nullptr));
}

const char* EventsName(bool inet) { return inet ? "Internet" : "Net"; }

}  // namespace

Detector::Detector()
    : m_Owner(nullptr),
      m_bInitialized(false),
      m_bInitializing(false),
      m_bLibrariesBound(false),
      m_bWsaStarted(false),
      m_NetSubscribers(0),
      m_InetSubscribers(0),
      m_bDetectInet(false) {
  win32::InitializeCriticalSection(&m_Lock);
  win32::OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  // When the version cannot be had, the platform is taken for NT: the 9x
  // platform is the exception that must be reported to skip "sensapi.dll".
  m_bNtPlatform = !win32::GetVersionExA(&version) ||
                  version.dwPlatformId != win32::VER_PLATFORM_WIN32_WINDOWS;
}

// Runs under m_Lock, also when reached from IsInetAvailable, so that a first
// IsInetAvailable and a first Subscribe on two threads never let a caller go
// on before the libraries and events exist.
//
// Initialised means that everything was made. An initialisation cut short
// (an allocation refused, an event the system would not make) keeps what it
// made, and the next call makes the rest: an object whose first Subscribe
// found no memory still reports once a later Subscribe could start it.
// Until then no thread is started (StartDetection needs the events).
void Detector::Initialize() {
  const Locked locked(m_Lock);
  if (m_bInitialized) return;
  if (!m_bInitializing) {
    m_bInitializing = true;
    Trace(m_Owner, hostapi::trace::kInitializing);
  }
  if (!m_bLibrariesBound) {
    // Each library replaces what an attempt cut short among them loaded.
    m_hWinInet = WinInetLibrary::Load("wininet.dll", {"InternetGetConnectedState"});
    m_pfnInternetGetConnectedState.store(
        m_hWinInet.Function<win32::InternetGetConnectedStateFn>());
    if (m_bNtPlatform) m_hSensApi = SensApiLibrary::Load("sensapi.dll", {"IsNetworkAlive"});
    m_AddressChanges.Bind();
    m_bLibrariesBound = true;
  }
  // "rasapi32.dll" is loaded on the first count.
  if (!m_bWsaStarted) {
    win32::WSADATA wsaData;
    win32::WSAStartup(0x0101, &wsaData);
    m_bWsaStarted = true;
  }
  for (win32::UniqueEvent* event : {&m_hFinishEvent, &m_hRunEvent, &m_hRefreshEvent, &m_hAddressChangeEvent}) {
    if (!*event) *event = CreateManualResetEvent();
  }
  if (!HaveEvents()) {
    Trace(m_Owner, hostapi::trace::kEventsNotCreated, static_cast<unsigned>(win32::GetLastError()));
    return;
  }
  m_bInitialized = true;
  Trace(m_Owner, hostapi::trace::kInitializationDone);
}

void Detector::Subscribe(bool inet) {
  const Locked locked(m_Lock);
  Initialize();
  if (inet) {
    ++m_InetSubscribers;
  } else {
    ++m_NetSubscribers;
  }
  Trace(m_Owner, hostapi::trace::kNewSubscriber, EventsName(inet));
  if (inet) m_bDetectInet = true;
  win32::SetEvent(m_hRefreshEvent.Get());
  StartDetection();
}

bool Detector::HaveEvents() const {
  return m_hFinishEvent && m_hRunEvent && m_hRefreshEvent;
}

// Without its events the thread could be neither driven nor ended, so it is
// not started: the subscription counts, but no event is ever sent for it.
void Detector::StartDetection() {
  Initialize();
  Trace(m_Owner, hostapi::trace::kStartingDetection);
  win32::SetEvent(m_hRunEvent.Get());
  if (!m_hThread && HaveEvents()) {
    m_hThread = win32::UniqueThread(reinterpret_cast<win32::HANDLE>(
        win32::_beginthreadex(nullptr, 0, &DetectionThreadProc, this, 0, nullptr)));
  }
}

void Detector::Unsubscribe(bool inet) {
  const Locked locked(m_Lock);
  Trace(m_Owner, hostapi::trace::kUnsubscribe, EventsName(inet));
  if (inet) {
    --m_InetSubscribers;
  } else {
    --m_NetSubscribers;
  }
  if (m_InetSubscribers == 0) {
    m_bDetectInet = false;
    if (m_NetSubscribers == 0) StopDetection();
  }
}

void Detector::StopDetection() {
  Trace(m_Owner, hostapi::trace::kStoppingDetection);
  // The thread finishes its pass and its pause, then parks in the run wait.
  win32::ResetEvent(m_hRunEvent.Get());
}

Detector::~Detector() {
  if (m_bInitializing) {
    Trace(m_Owner, hostapi::trace::kFinishing);
    // The owners are reset here, in this order, rather than left to the
    // members' destruction: the thread ends before the events it waits on
    // are closed, and everything is given back before Windows Sockets is
    // cleaned up and "Finished" is traced.
    if (m_hThread) {
      win32::SetEvent(m_hFinishEvent.Get());
      win32::WaitForSingleObject(m_hThread.Get(), win32::INFINITE);
      m_hThread.Reset();
    }
    m_hFinishEvent.Reset();
    m_hRunEvent.Reset();
    m_hRefreshEvent.Reset();
    m_hAddressChangeEvent.Reset();
    m_hWinInet.Reset();
    m_hSensApi.Reset();
    m_hRasApi.Reset();
    m_AddressChanges.Reset();
    if (m_bWsaStarted) win32::WSACleanup();
    Trace(m_Owner, hostapi::trace::kFinished);
  }
  win32::DeleteCriticalSection(&m_Lock);
}

#include "detector.h"

#include <hostapi/netdetect.h>
#include <win32/winsock.h>

#include "hostcalls/trace.h"

namespace {

// Frees `library` and answers null when `function` is not in it.
template <typename Fn>
win32::HMODULE LoadWithFunction(const char* library, const char* function, Fn& fn) {
  win32::HMODULE module = win32::LoadLibraryA(library);
  fn = nullptr;
  if (module == nullptr) return nullptr;
  fn = reinterpret_cast<Fn>(win32::GetProcAddress(module, function));
  if (fn == nullptr) {
    win32::FreeLibrary(module);
    return nullptr;
  }
  return module;
}

const char* EventsName(bool inet) { return inet ? "Internet" : "Net"; }

}  // namespace

Detector::Detector()
    : m_Owner(nullptr),
      m_PingFlags(hostapi::pfNotFetched),
      m_bInitialized(false),
      m_NetSubscribers(0),
      m_InetSubscribers(0),
      m_bDetectInet(false),
      m_hThread(nullptr) {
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
void Detector::Initialize() {
  win32::EnterCriticalSection(&m_Lock);
  if (!m_bInitialized) {
    m_bInitialized = true;
    Trace(m_Owner, kTraceLifecycle, "ndet\tInitializing...");
    win32::InternetGetConnectedStateFn getConnectedState = nullptr;
    m_hWinInet = LoadWithFunction("wininet.dll", "InternetGetConnectedState", getConnectedState);
    m_pfnInternetGetConnectedState.store(getConnectedState);
    m_hSensApi = nullptr;
    m_pfnIsNetworkAlive = nullptr;
    if (m_bNtPlatform) {
      m_hSensApi = LoadWithFunction("sensapi.dll", "IsNetworkAlive", m_pfnIsNetworkAlive);
    }
    m_hRasApi = nullptr;  // loaded on the first count
    win32::WSADATA wsaData;
    win32::WSAStartup(0x0101, &wsaData);
    m_hFinishEvent = win32::CreateEventA(nullptr, win32::TRUE, win32::FALSE, nullptr);
    m_hRunEvent = win32::CreateEventA(nullptr, win32::TRUE, win32::FALSE, nullptr);
    m_hRefreshEvent = win32::CreateEventA(nullptr, win32::TRUE, win32::FALSE, nullptr);
    if (!HaveEvents()) {
      Trace(m_Owner, kTraceError, "ndet\tEvents could not be created (error %u)",
            static_cast<unsigned>(win32::GetLastError()));
    }
    Trace(m_Owner, kTraceDetail, "ndet\tInitialization done");
  }
  win32::LeaveCriticalSection(&m_Lock);
}

void Detector::Subscribe(bool inet) {
  win32::EnterCriticalSection(&m_Lock);
  Initialize();
  if (inet) {
    ++m_InetSubscribers;
  } else {
    ++m_NetSubscribers;
  }
  Trace(m_Owner, kTraceDetail, "ndet\tNew subscriber on %s events", EventsName(inet));
  if (inet) m_bDetectInet = true;
  win32::SetEvent(m_hRefreshEvent);
  StartDetection();
  win32::LeaveCriticalSection(&m_Lock);
}

bool Detector::HaveEvents() const {
  return m_hFinishEvent != nullptr && m_hRunEvent != nullptr && m_hRefreshEvent != nullptr;
}

// Without its events the thread could be neither driven nor ended, so it is
// not started: the subscription counts, but no event is ever sent for it.
void Detector::StartDetection() {
  Initialize();
  Trace(m_Owner, kTraceLifecycle, "ndet\tStarting detection...");
  win32::SetEvent(m_hRunEvent);
  if (m_hThread == nullptr && HaveEvents()) {
    m_hThread = reinterpret_cast<win32::HANDLE>(
        win32::_beginthreadex(nullptr, 0, &DetectionThreadProc, this, 0, nullptr));
  }
}

void Detector::Unsubscribe(bool inet) {
  win32::EnterCriticalSection(&m_Lock);
  Trace(m_Owner, kTraceDetail, "ndet\tUnsubscribe from %s events", EventsName(inet));
  if (inet) {
    --m_InetSubscribers;
  } else {
    --m_NetSubscribers;
  }
  if (m_InetSubscribers == 0) {
    m_bDetectInet = false;
    if (m_NetSubscribers == 0) StopDetection();
  }
  win32::LeaveCriticalSection(&m_Lock);
}

void Detector::StopDetection() {
  Trace(m_Owner, kTraceLifecycle, "ndet\tStopping detection...");
  // The thread finishes its pass and its pause, then parks in the run wait.
  win32::ResetEvent(m_hRunEvent);
}

namespace {
std::mutex g_EndedMutex;
Detector* g_Ended = nullptr;  // closed from their own threads, not yet deleted
}  // namespace

void Detector::Close(Detector* detector) {
  if (detector->IsOwnThread()) {
    detector->m_Owner = nullptr;
    win32::SetEvent(detector->m_hFinishEvent);
    std::lock_guard lock(g_EndedMutex);
    detector->m_pNextEnded = g_Ended;
    g_Ended = detector;
    return;
  }
  delete detector;
  DeleteEnded();
}

void Detector::DeleteEnded() {
  Detector* ended;
  {
    std::lock_guard lock(g_EndedMutex);
    ended = g_Ended;
    g_Ended = nullptr;
  }
  while (ended != nullptr) {
    Detector* next = ended->m_pNextEnded;
    delete ended;
    ended = next;
  }
}

Detector::~Detector() {
  if (m_bInitialized) {
    Trace(m_Owner, kTraceLifecycle, "ndet\tFinishing...");
    if (m_hThread != nullptr) {
      win32::SetEvent(m_hFinishEvent);
      win32::WaitForSingleObject(m_hThread, win32::INFINITE);
      win32::CloseHandle(m_hThread);
      m_hThread = nullptr;
    }
    for (win32::HANDLE event : {m_hFinishEvent, m_hRunEvent, m_hRefreshEvent}) {
      if (event != nullptr) win32::CloseHandle(event);
    }
    if (m_hWinInet != nullptr) win32::FreeLibrary(m_hWinInet);
    if (m_hSensApi != nullptr) win32::FreeLibrary(m_hSensApi);
    if (m_hRasApi != nullptr && m_hRasApi != RasLibrarySkipped()) win32::FreeLibrary(m_hRasApi);
    win32::WSACleanup();
    Trace(m_Owner, kTraceLifecycle, "ndet\tFinished");
  }
  win32::DeleteCriticalSection(&m_Lock);
}

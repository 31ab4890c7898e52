// Detector: the detection engine behind one NetDetect object.
//
// Ownership: owned by the NetDetect object (created in ObjectInit, deleted in
// ObjectClose). It owns the system libraries that report the connection
// state, one Windows Sockets start-up reference, the three events,
// DetectionThread and the server sweep. m_Owner is not owned.
//
// Threading: Subscribe and Unsubscribe run on client threads under m_Lock.
// IsInetAvailable runs on client threads without m_Lock, possibly while
// DetectionThread runs the same probes; the probes take no lock and share only
// the sweep's probe flags, m_pfnInternetGetConnectedState (cleared after an
// exception) and the RAS library fields (decided once, under m_Lock). The
// destructor runs when the host closes the object and ends the thread before
// anything else.
#pragma once

#include <atomic>
#include <thread>

#include <hostapi/abi.h>
#include <win32/bound_library.h>
#include <win32/handles.h>
#include <win32/kernel.h>
#include <win32/ras.h>
#include <win32/sensapi.h>
#include <win32/wininet.h>

#include "address_changes.h"
#include "hostcalls/owner.h"
#include "inet/server_sweep.h"

// The state of the network or of the Internet as the probes find it.
enum State : hostapi::tDWORD {
  StateUnknown = 0,  // not found out, or not asked for
  StateOn = 1,
  StateOff = 2,
};

class Detector {
 public:
  Detector();
  ~Detector();
  // ObjectClose's end of `detector`: deleted at once, or on its own thread
  // left on the list of ended Detectors for a later Close or the unload
  // (detector_close.cpp says who deletes which Detector on which thread).
  static void Close(Detector* detector);
  // Deletes every ended Detector but the one whose thread calls it, each
  // after its thread has ended. Run by Close and at the module's unload, so
  // that no thread runs module code once the host may unload it.
  static void DeleteEnded();
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  void SetOwner(tOwner* owner) { m_Owner = owner; }

  // Client operations (NetDetect methods).
  void Subscribe(bool inet);
  void Unsubscribe(bool inet);
  bool IsInetAvailable();

  // Probe step (connection_probe.cpp): runs on DetectionThread and on client
  // threads inside IsInetAvailable.
  void ProbeConnection(hostapi::tDWORD& flags, State& netState);
  State ProbeInternet(hostapi::tDWORD flags, State netState);
  void ProbeStates(bool detectInet, hostapi::tDWORD& flags, State& netState, State& inetState);

 private:
  friend unsigned WINAPI DetectionThreadProc(void* parameter);

  // Dial-up connections in the connected state, or -1 when no count is
  // available (ras_probe.cpp).
  int32_t CountRasConnections();

  // Set by SetOwner; cleared only by Close on DetectionThread.
  tOwner* m_Owner;
  // Set by DetectionThread itself as it starts: IsOwnThread compares with it.
  // (A thread-local would give the module dynamic TLS, which a host that
  // unloads the module leaves behind in its threads.)
  std::atomic<std::thread::id> m_DetectionThreadId{};
  win32::UniqueEvent m_hFinishEvent;

  void Initialize();
  void StartDetection();
  void StopDetection();
  unsigned DetectionThread();
  // Sends a notice through the owner; false once the owner is gone.
  bool Notify(hostapi::tDWORD msgId);
  bool IsOwnThread() const;
  // The three events exist; detection never starts without them.
  bool HaveEvents() const;
  void DecideRasLibrary();

  using WinInetLibrary = win32::BoundLibrary<win32::InternetGetConnectedStateFn>;
  using SensApiLibrary = win32::BoundLibrary<win32::IsNetworkAliveFn>;
  using RasApiLibrary =
      win32::BoundLibrary<win32::RasEnumConnectionsAFn, win32::RasGetConnectStatusAFn>;

  // Initialize made everything; it began; its libraries were bound; it
  // started Windows Sockets (one reference, given back by the destructor).
  bool m_bInitialized;
  bool m_bInitializing;
  bool m_bLibrariesBound;
  bool m_bWsaStarted;
  bool m_bNtPlatform;
  win32::CRITICAL_SECTION m_Lock;
  int32_t m_NetSubscribers;
  int32_t m_InetSubscribers;
  std::atomic<bool> m_bDetectInet;
  // The handles and libraries below are owned here and given back by the
  // destructor, one by one in the order it keeps: thread, events, libraries.
  win32::UniqueThread m_hThread;
  win32::UniqueEvent m_hRunEvent;
  win32::UniqueEvent m_hRefreshEvent;
  // Signalled by the system at a change of the addresses or links, while
  // DetectionThread has a notice pending (m_AddressChanges); null when it
  // cannot be made, and then the thread pauses without it.
  win32::UniqueEvent m_hAddressChangeEvent;
  // "sensapi.dll" with IsNetworkAlive; never loaded on the 9x platform.
  SensApiLibrary m_hSensApi;
  // "wininet.dll" with InternetGetConnectedState, which is also kept in
  // m_pfnInternetGetConnectedState: that copy is cleared for good when the
  // function raises, while the library stays loaded until the destructor.
  WinInetLibrary m_hWinInet;
  std::atomic<win32::InternetGetConnectedStateFn> m_pfnInternetGetConnectedState{nullptr};
  // "rasapi32.dll" with its two functions, decided at the first count: held
  // from then on, or empty for good (skipped by the registry switch, or not
  // loadable). The decision runs once, even when two threads count at the
  // same time, and publishes the library with both functions: the decision
  // and every later read of the field come after taking m_Lock.
  RasApiLibrary m_hRasApi;
  bool m_bRasDecided = false;  // guarded by m_Lock
  // "iphlpapi.dll" with NotifyAddrChange and CancelIPChangeNotify.
  AddressChanges m_AddressChanges;
  // The Internet reachability sweep, reading m_Owner and m_hFinishEvent.
  ServerSweep m_Sweep{m_Owner, m_hFinishEvent};
  // The next ended Detector (detector_close.cpp owns the list).
  Detector* m_pNextEnded = nullptr;
};

unsigned WINAPI DetectionThreadProc(void* parameter);

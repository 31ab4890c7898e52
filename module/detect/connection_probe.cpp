// The connection-state probe: the network state and connection flags as the
// system reports them, and the Internet decision that follows from them.
// Runs on DetectionThread and on client threads (IsInetAvailable) at once;
// takes no lock.
#include <hostapi/netdetect.h>

#include "detector.h"
#include "hostcalls/trace.h"

namespace {

struct ConnectedStateCall {
  win32::InternetGetConnectedStateFn fn;
  hostapi::tDWORD* flags;
  win32::BOOL result;
};

void CallConnectedState(void* context) {
  auto* call = static_cast<ConnectedStateCall*>(context);
  call->result = call->fn(call->flags, 0);
}

State FromResult(win32::BOOL result) { return result == 1 ? StateOn : StateOff; }

}  // namespace

void Detector::ProbeConnection(hostapi::tDWORD& flags, State& netState) {
  flags = 0;
  netState = StateUnknown;

  if (win32::InternetGetConnectedStateFn fn = m_pfnInternetGetConnectedState.load()) {
    win32::OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(version);
    ConnectedStateCall call{fn, &flags, win32::FALSE};
    bool returned = true;
    if (win32::GetVersionExA(&version) && version.dwMajorVersion == 5) {
      returned = !win32::GuardedCall(&CallConnectedState, &call);
    } else {
      CallConnectedState(&call);
    }
    if (returned) {
      netState = FromResult(call.result);
      Trace(m_Owner, hostapi::trace::kConnectedStateResult, static_cast<int>(netState), flags);
    } else {
      netState = StateUnknown;
      flags = 0;
      m_pfnInternetGetConnectedState.store(nullptr);
      Trace(m_Owner, hostapi::trace::kConnectedStateThrows);
    }
  }

  if (netState == StateOn) {
    Trace(m_Owner, hostapi::trace::kNetworkFound, "");
    return;
  }

  if (const auto isNetworkAlive = m_hSensApi.Function<win32::IsNetworkAliveFn>()) {
    win32::DWORD alive = 0;
    netState = FromResult(isNetworkAlive(&alive));
    Trace(m_Owner, hostapi::trace::kNetworkAliveResult, static_cast<int>(netState), alive);
    if (alive & win32::NETWORK_ALIVE_LAN) flags |= win32::INTERNET_CONNECTION_LAN;
    if (alive & win32::NETWORK_ALIVE_WAN) flags |= win32::INTERNET_CONNECTION_MODEM;
  }
  Trace(m_Owner, hostapi::trace::kNetworkFound, netState == StateOn ? "" : "not ");
}

State Detector::ProbeInternet(hostapi::tDWORD flags, State netState) {
  if (netState == StateOff) return StateOff;
  // A modem connection is worth a sweep only with a RAS connection that may
  // be up (-1: no count available); otherwise the LAN bit decides.
  const bool worthASweep =
      ((flags & win32::INTERNET_CONNECTION_MODEM) && CountRasConnections() != 0) ||
      (flags & win32::INTERNET_CONNECTION_LAN);
  if (!worthASweep) return StateOff;
  return m_Sweep.Run() ? StateOn : StateOff;
}

void Detector::ProbeStates(bool detectInet, hostapi::tDWORD& flags, State& netState,
                           State& inetState) {
  ProbeConnection(flags, netState);
  inetState = detectInet ? ProbeInternet(flags, netState) : StateUnknown;
}

bool Detector::IsInetAvailable() {
  Initialize();
  Trace(m_Owner, hostapi::trace::kCallToIsInetAvailable);
  hostapi::tDWORD flags = 0;
  State netState = StateUnknown;
  State inetState = StateUnknown;
  ProbeStates(true, flags, netState, inetState);
  return inetState == StateOn;
}

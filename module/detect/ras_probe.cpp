// The RAS connection probe: how many dial-up connections are up.
// Runs wherever the Internet decision runs; the first-count decision about
// the library runs once per Detector (m_RasOnce), the counting itself uses
// only local buffers.
#include <hostapi/netdetect.h>
#include <win32/registry.h>

#include "detector.h"
#include "hostcalls/trace.h"
#include "ras_probe.h"

namespace {

// Upper bound on the entries read in one count. With more connections than this,
// RasEnumConnectionsA reports a buffer that is too small, and the count becomes -1 rather than a
// partial number.
constexpr win32::DWORD kRasEntries = 16;

}  // namespace

// When the key cannot be opened, *value stays as the caller set it, so the caller's initial value
// serves as the default.
void ReadRegistryDword(win32::HKEY root, const char* subKey, const char* valueName,
                       win32::DWORD* value) {
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyExA(root, subKey, 0, win32::KEY_READ, &key) != win32::ERROR_SUCCESS) {
    return;
  }
  win32::DWORD size = sizeof(*value);
  win32::RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<win32::BYTE*>(value),
                          &size);
  win32::RegCloseKey(key);
}

void Detector::DecideRasLibrary() {
  // Zero means "do not skip": without the registry key the library is loaded.
  win32::DWORD skip = 0;
  ReadRegistryDword(win32::HKEY_LOCAL_MACHINE, hostapi::kDialupSwitchKey, hostapi::kDialupSwitchValue, &skip);
  if (skip != 0) {
    Trace(m_Owner, kTraceLifecycle, "ndet\tForced to skip rasapi32.dll");
    m_hRasApi = RasLibrarySkipped();
    return;
  }
  Trace(m_Owner, kTraceDetail, "ndet\tLoading rasapi32.dll...");
  m_hRasApi = win32::LoadLibraryA("rasapi32.dll");
  if (m_hRasApi != nullptr) {
    Trace(m_Owner, kTraceDetail, "ndet\trasapi32.dll loaded");
    m_pfnRasEnumConnections = reinterpret_cast<win32::RasEnumConnectionsAFn>(
        win32::GetProcAddress(m_hRasApi, "RasEnumConnectionsA"));
    m_pfnRasGetConnectStatus = reinterpret_cast<win32::RasGetConnectStatusAFn>(
        win32::GetProcAddress(m_hRasApi, "RasGetConnectStatusA"));
    // One function is useless without the other, so a library lacking either is freed and takes
    // the same path as a failed load.
    if (m_pfnRasEnumConnections == nullptr || m_pfnRasGetConnectStatus == nullptr) {
      win32::FreeLibrary(m_hRasApi);
      m_hRasApi = nullptr;
    }
  }
  if (m_hRasApi == nullptr) {
    Trace(m_Owner, kTraceAbsent, "ndet\tFailed to load rasapi32.dll");
    // After the FreeLibrary above, a pointer that was found would lead into unloaded code.
    m_pfnRasEnumConnections = nullptr;
    m_pfnRasGetConnectStatus = nullptr;
    // The skipped marker makes a failed load final: later counts answer -1 without trying again.
    m_hRasApi = RasLibrarySkipped();
  }
}

int32_t Detector::CountRasConnections() {
  // A second thread arriving during the decision waits here until it is complete, so the fields
  // below can be read without a lock.
  std::call_once(m_RasOnce, &Detector::DecideRasLibrary, this);
  if (m_hRasApi == RasLibrarySkipped()) return -1;
  if (m_pfnRasEnumConnections == nullptr || m_pfnRasGetConnectStatus == nullptr) return -1;

  win32::RASCONNA entries[kRasEntries];
  // RAS requires the structure size in the first entry before the call.
  entries[0].dwSize = sizeof(win32::RASCONNA);
  win32::DWORD bufferSize = sizeof(entries);
  win32::DWORD count = 0;
  win32::DWORD error = m_pfnRasEnumConnections(entries, &bufferSize, &count);
  if (error != 0) {
    Trace(m_Owner, kTraceError, "ndet\tRasEnumConnections has failed (%i)", error);
    return -1;
  }

  int32_t active = 0;
  win32::RASCONNSTATUSA status;
  for (win32::DWORD i = 0; i < count && i < kRasEntries; ++i) {
    status.dwSize = sizeof(status);
    error = m_pfnRasGetConnectStatus(entries[i].hrasconn, &status);
    if (error != 0) {
      Trace(m_Owner, kTraceError, "ndet\tRasGetConnectStatus has failed (%i)", error);
      // One failed status discards the whole count: two connected entries followed by a failure
      // give -1, not 2. ProbeInternet treats -1 like a live connection and still sweeps.
      return -1;
    }
    // A connection still dialling or authenticating is not counted, so the result can be 0
    // although entries were listed.
    if (status.rasconnstate == win32::RASCS_Connected) ++active;
  }
  Trace(m_Owner, kTraceData, "ndet\t%i active RAS connection(s)", active);
  return active;
}

// The RAS connection probe: how many dial-up connections are up.
// Runs wherever the Internet decision runs; the first-count decision about
// the library runs once per Detector, under m_Lock (a count on another
// thread meanwhile waits for it), the counting itself uses only local
// buffers.
#include <hostapi/netdetect.h>
#include <win32/handles.h>
#include <win32/registry.h>

#include "detector.h"
#include "locked.h"
#include "hostcalls/trace.h"
#include "ras_probe.h"

namespace {

// Upper bound on the entries read in one count. With more connections than this,
// RasEnumConnectionsA reports a buffer that is too small, and the count becomes -1 rather than a
// partial number.
constexpr win32::DWORD kRasEntries = 16;

}  // namespace

void ReadRegistryDword(win32::HKEY root, const char* subKey, const char* valueName,
                       win32::DWORD* value) {
  win32::HKEY opened = nullptr;
  if (win32::RegOpenKeyExA(root, subKey, 0, win32::KEY_READ, &opened) != win32::ERROR_SUCCESS) {
    return;
  }
  const win32::UniqueRegistryKey key(opened);
  win32::DWORD size = sizeof(*value);
  win32::RegQueryValueExA(key.Get(), valueName, nullptr, nullptr,
                          reinterpret_cast<win32::BYTE*>(value), &size);
}

void Detector::DecideRasLibrary() {
  win32::DWORD skip = 0;
  ReadRegistryDword(win32::HKEY_LOCAL_MACHINE, hostapi::kDialupSwitchKey, hostapi::kDialupSwitchValue,
                    &skip);
  if (skip != 0) {
    Trace(m_Owner, hostapi::trace::kRasSkipped);
    return;  // m_hRasApi stays empty for good
  }
  Trace(m_Owner, hostapi::trace::kRasLoading);
  win32::UniqueLibrary library(win32::LoadLibraryA("rasapi32.dll"));
  if (library) {
    Trace(m_Owner, hostapi::trace::kRasLoaded);
    // Freed again at once when either function is missing.
    m_hRasApi = RasApiLibrary::Bind(std::move(library),
                                    {"RasEnumConnectionsA", "RasGetConnectStatusA"});
  }
  if (!m_hRasApi) Trace(m_Owner, hostapi::trace::kRasLoadFailed);
}

int32_t Detector::CountRasConnections() {
  {
    const Locked locked(m_Lock);
    if (!m_bRasDecided) {
      DecideRasLibrary();
      m_bRasDecided = true;  // not when the decision threw: the next count decides
    }
  }
  if (!m_hRasApi) return -1;
  const auto enumConnections = m_hRasApi.Function<win32::RasEnumConnectionsAFn>();
  const auto getConnectStatus = m_hRasApi.Function<win32::RasGetConnectStatusAFn>();

  win32::RASCONNA entries[kRasEntries];
  entries[0].dwSize = sizeof(win32::RASCONNA);
  win32::DWORD bufferSize = sizeof(entries);
  win32::DWORD count = 0;
  win32::DWORD error = enumConnections(entries, &bufferSize, &count);
  if (error != 0) {
    Trace(m_Owner, hostapi::trace::kRasEnumFailed, static_cast<int>(error));
    return -1;
  }

  int32_t active = 0;
  win32::RASCONNSTATUSA status;
  for (win32::DWORD i = 0; i < count && i < kRasEntries; ++i) {
    status.dwSize = sizeof(status);
    error = getConnectStatus(entries[i].hrasconn, &status);
    if (error != 0) {
      Trace(m_Owner, hostapi::trace::kRasStatusFailed, static_cast<int>(error));
      return -1;
    }
    if (status.rasconnstate == win32::RASCS_Connected) ++active;
  }
  Trace(m_Owner, hostapi::trace::kRasActive, active);
  return active;
}

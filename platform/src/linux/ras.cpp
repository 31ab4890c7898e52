// Linux side of the platform layer.
// "rasapi32.dll": one RAS connection per point-to-point link of the calling
// thread's namespace. A connection's handle is its interface index, which
// the kernel never gives to two links at once and never makes 0.
#include <linux/if_arp.h>

#include <cstring>
#include <new>

#include "libraries.h"
#include "link_state.h"
#include "win32/ras.h"
#include "win32/test_seams.h"

namespace win32 {
namespace {

bool IsConnection(const detail::LinkInfo& link) {
  return !link.IsLoopback() && link.IsPointToPoint();
}

HRASCONN HandleOf(const detail::LinkInfo& link) {
  return reinterpret_cast<HRASCONN>(static_cast<uintptr_t>(link.index));
}

const char* DeviceType(const detail::LinkInfo& link) {
  return link.hwType == ARPHRD_PPP ? "modem" : "vpn";
}

template <size_t N>
void CopyText(char (&to)[N], const char* from) {
  std::strncpy(to, from, N - 1);
  to[N - 1] = '\0';
}

void FillEntry(const detail::LinkInfo& link, RASCONNA* entry) {
  std::memset(entry, 0, sizeof *entry);
  entry->dwSize = sizeof(RASCONNA);
  entry->hrasconn = HandleOf(link);
  CopyText(entry->szEntryName, link.name);
  CopyText(entry->szDeviceType, DeviceType(link));
  CopyText(entry->szDeviceName, link.name);
  // No phone book and no multilink subentries on this system: both stay 0.
}

}  // namespace

namespace {

DWORD EnumConnections(RASCONNA* entries, DWORD* cb, DWORD* count) {
  if (cb == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  if (entries == nullptr && *cb != 0) return ERROR_INVALID_PARAMETER;
  if (entries != nullptr && entries->dwSize != sizeof(RASCONNA)) return ERROR_INVALID_SIZE;

  const detail::LinkList links = detail::CurrentLinks();
  DWORD connections = 0;
  for (const detail::LinkInfo& link : links) connections += IsConnection(link) ? 1 : 0;

  const DWORD needed = connections * sizeof(RASCONNA);
  *count = connections;
  if (needed > *cb) {
    *cb = needed;
    return ERROR_BUFFER_TOO_SMALL;
  }
  RASCONNA* next = entries;
  for (const detail::LinkInfo& link : links) {
    if (IsConnection(link)) FillEntry(link, next++);
  }
  *cb = needed;
  return ERROR_SUCCESS;
}

DWORD ConnectStatus(HRASCONN connection, RASCONNSTATUSA* status) {
  if (status == nullptr) return ERROR_INVALID_PARAMETER;
  if (status->dwSize != sizeof(RASCONNSTATUSA)) return ERROR_INVALID_SIZE;
  for (const detail::LinkInfo& link : detail::CurrentLinks()) {
    if (!IsConnection(link) || HandleOf(link) != connection) continue;
    std::memset(status, 0, sizeof *status);
    status->dwSize = sizeof(RASCONNSTATUSA);
    status->rasconnstate = link.IsUpAndRunning() ? RASCS_Connected : RASCS_Disconnected;
    CopyText(status->szDeviceType, DeviceType(link));
    CopyText(status->szDeviceName, link.name);
    return ERROR_SUCCESS;
  }
  return ERROR_INVALID_HANDLE;
}

}  // namespace

// Both read the links, which may find no memory: Windows then answers
// ERROR_NOT_ENOUGH_MEMORY.
DWORD WINAPI RasEnumConnectionsA(RASCONNA* entries, DWORD* cb, DWORD* count) {
  try {
    return EnumConnections(entries, cb, count);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD WINAPI RasGetConnectStatusA(HRASCONN connection, RASCONNSTATUSA* status) {
  try {
    return ConnectStatus(connection, status);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

namespace {
const bool registered =
    (detail::RegisterBuiltinLibrary("rasapi32.dll",
                                    {{"RasEnumConnectionsA", test::Fn(&RasEnumConnectionsA)},
                                     {"RasGetConnectStatusA", test::Fn(&RasGetConnectStatusA)}}),
     true);
}  // namespace

}  // namespace win32

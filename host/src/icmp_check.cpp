#include "host/icmp_check.h"

#include <win32/icmpapi.h>
#include <win32/kernel.h>

namespace ndhost {
namespace {

constexpr win32::DWORD kAccessDenied = 5;  // ERROR_ACCESS_DENIED

}  // namespace

// The module's probe asks the system ICMP functions first and falls back to
// a raw socket; on Linux both need the same right, so one open tells.
std::string IcmpUnusableReason() {
  win32::HMODULE library = win32::LoadLibraryA("iphlpapi.dll");
  if (library == nullptr) return "the system has no ICMP functions";
  auto create =
      reinterpret_cast<win32::IcmpCreateFileFn>(win32::GetProcAddress(library, "IcmpCreateFile"));
  auto close =
      reinterpret_cast<win32::IcmpCloseHandleFn>(win32::GetProcAddress(library, "IcmpCloseHandle"));
  std::string reason;
  if (create == nullptr || close == nullptr) {
    reason = "the system has no ICMP functions";
  } else if (win32::HANDLE icmp = create(); icmp != win32::INVALID_HANDLE_VALUE) {
    close(icmp);
  } else if (win32::GetLastError() == kAccessDenied) {
    reason =
        "this user may not send ICMP echo requests (needs root, or a group inside "
        "net.ipv4.ping_group_range)";
  } else {
    reason = "no ICMP socket could be opened (error " + std::to_string(win32::GetLastError()) + ")";
  }
  win32::FreeLibrary(library);
  return reason;
}

}  // namespace ndhost

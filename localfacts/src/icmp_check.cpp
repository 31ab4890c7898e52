#include "localfacts/icmp_check.h"

#include <win32/bound_library.h>
#include <win32/handles.h>
#include <win32/icmpapi.h>
#include <win32/kernel.h>

namespace ndlocal {
namespace {

constexpr win32::DWORD kAccessDenied = 5;  // ERROR_ACCESS_DENIED

using IcmpFunctions = win32::BoundLibrary<win32::IcmpCreateFileFn, win32::IcmpCloseHandleFn>;

}  // namespace

// The module's probe asks the system ICMP functions first and falls back to
// a raw socket; on Linux both need the same right, so one open tells.
std::string IcmpUnusableReason() {
  const auto icmp = IcmpFunctions::Load("iphlpapi.dll", {"IcmpCreateFile", "IcmpCloseHandle"});
  if (!icmp) return "the system has no ICMP functions";
  // Closed before the library goes.
  const win32::UniqueIcmpHandle handle(icmp.Function<win32::IcmpCreateFileFn>()(),
                                       {icmp.Function<win32::IcmpCloseHandleFn>()});
  if (handle) return "";
  const win32::DWORD error = win32::GetLastError();
  if (error == kAccessDenied) {
    return "this user may not send ICMP echo requests (needs root, or a group inside "
           "net.ipv4.ping_group_range)";
  }
  return "no ICMP socket could be opened (error " + std::to_string(error) + ")";
}

}  // namespace ndlocal

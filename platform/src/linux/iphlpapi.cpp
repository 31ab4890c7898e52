// Linux side of the platform layer.
// "iphlpapi.dll": the built-in library and its export list. Each function of
// the library lives in the file of its own subject; add its line here.
#include "addr_change.h"
#include "icmp_echo.h"
#include "ip_addr_table.h"
#include "libraries.h"

namespace win32::detail {
namespace {

template <typename F>
FARPROC Export(F* fn) {
  return reinterpret_cast<FARPROC>(fn);
}

[[maybe_unused]] const bool g_Registered = (RegisterBuiltinLibrary("iphlpapi.dll",
                                                  {
                                                      {"GetIpAddrTable", Export(GetIpAddrTable)},
                                                      {"NotifyAddrChange", Export(NotifyAddrChange)},
                                                      {"CancelIPChangeNotify",
                                                       Export(CancelIPChangeNotify)},
                                                      {"IcmpCreateFile", Export(IcmpCreateFile)},
                                                      {"IcmpSendEcho", Export(IcmpSendEcho)},
                                                      {"IcmpCloseHandle", Export(IcmpCloseHandle)},
                                                  }),
                           true);

}  // namespace
}  // namespace win32::detail

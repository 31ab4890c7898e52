// Linux side of the platform layer.
// "icmp.dll": the older home of the ICMP echo functions, the same three as
// "iphlpapi.dll" exports.
#include "icmp_echo.h"
#include "libraries.h"
#include "win32/test_seams.h"

namespace win32::detail {
namespace {

const bool registered =
    (RegisterBuiltinLibrary("icmp.dll", {{"IcmpCreateFile", test::Fn(&IcmpCreateFile)},
                                         {"IcmpSendEcho", test::Fn(&IcmpSendEcho)},
                                         {"IcmpCloseHandle", test::Fn(&IcmpCloseHandle)}}),
     true);

}  // namespace
}  // namespace win32::detail

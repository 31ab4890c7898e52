// Windows side of the platform layer.
// The ICMP echo functions: the module calls the system's through
// GetProcAddress, so the layer declares only their structures, proven here
// to be the system's. IcmpCreateFile and
// IcmpCloseHandle come wrapped, to count the open handles for the seam.
#include <atomic>
#include <cstring>
#include <iterator>

#include "libraries.h"
#include "win32/icmpapi.h"
#include "win32/test_seams.h"
#include "win32/winsock_seams.h"

namespace win32 {
using LayerEchoReply = ICMP_ECHO_REPLY;
using LayerOptions = IP_OPTION_INFORMATION;
// The status codes, taken before the Windows headers make the names macros.
inline constexpr ULONG kLayerStatuses[] = {IP_SUCCESS, IP_BUF_TOO_SMALL, IP_DEST_NET_UNREACHABLE,
                                           IP_DEST_HOST_UNREACHABLE, IP_DEST_PROT_UNREACHABLE,
                                           IP_DEST_PORT_UNREACHABLE, IP_NO_RESOURCES,
                                           IP_BAD_OPTION, IP_REQ_TIMED_OUT, IP_GENERAL_FAILURE};
}  // namespace win32

#include "layout_check.h"
#include "system.h"

ND_SAME_SIZE(win32::LayerOptions, ::IP_OPTION_INFORMATION);
ND_SAME_FIELD(win32::LayerOptions, ::IP_OPTION_INFORMATION, Ttl);
ND_SAME_FIELD(win32::LayerOptions, ::IP_OPTION_INFORMATION, Tos);
ND_SAME_FIELD(win32::LayerOptions, ::IP_OPTION_INFORMATION, Flags);
ND_SAME_FIELD(win32::LayerOptions, ::IP_OPTION_INFORMATION, OptionsSize);
ND_SAME_FIELD(win32::LayerOptions, ::IP_OPTION_INFORMATION, OptionsData);
ND_SAME_SIZE(win32::LayerEchoReply, ::ICMP_ECHO_REPLY);
ND_SAME_FIELD(win32::LayerEchoReply, ::ICMP_ECHO_REPLY, Address);
ND_SAME_FIELD(win32::LayerEchoReply, ::ICMP_ECHO_REPLY, Status);
ND_SAME_FIELD(win32::LayerEchoReply, ::ICMP_ECHO_REPLY, RoundTripTime);
ND_SAME_FIELD(win32::LayerEchoReply, ::ICMP_ECHO_REPLY, DataSize);
ND_SAME_FIELD(win32::LayerEchoReply, ::ICMP_ECHO_REPLY, Reserved);
ND_SAME_FIELD(win32::LayerEchoReply, ::ICMP_ECHO_REPLY, Data);
ND_SAME_FIELD(win32::LayerEchoReply, ::ICMP_ECHO_REPLY, Options);
namespace {
constexpr ULONG kSystemStatuses[] = {IP_SUCCESS, IP_BUF_TOO_SMALL, IP_DEST_NET_UNREACHABLE,
                                     IP_DEST_HOST_UNREACHABLE, IP_DEST_PROT_UNREACHABLE,
                                     IP_DEST_PORT_UNREACHABLE, IP_NO_RESOURCES, IP_BAD_OPTION,
                                     IP_REQ_TIMED_OUT, IP_GENERAL_FAILURE};
constexpr bool SameStatuses() {
  for (size_t i = 0; i < std::size(kSystemStatuses); ++i)
    if (win32::kLayerStatuses[i] != kSystemStatuses[i]) return false;
  return std::size(win32::kLayerStatuses) == std::size(kSystemStatuses);
}
static_assert(SameStatuses(), "an ICMP status differs from the system's");
}  // namespace

namespace win32 {
namespace {

std::atomic<int> openIcmpHandles{0};
// The system's functions, as GetProcAddress found them last ("icmp.dll" and
// "iphlpapi.dll" export the same ones).
std::atomic<IcmpCreateFileFn> realCreate{nullptr};
std::atomic<IcmpCloseHandleFn> realClose{nullptr};

HANDLE WINAPI CountingIcmpCreateFile() {
  HANDLE icmp = realCreate.load()();
  if (icmp != INVALID_HANDLE_VALUE) ++openIcmpHandles;
  return icmp;
}

BOOL WINAPI CountingIcmpCloseHandle(HANDLE icmp) {
  const BOOL closed = realClose.load()(icmp);
  if (closed) --openIcmpHandles;
  return closed;
}

}  // namespace

FARPROC detail::CountingWrapper(const char* function, FARPROC real) {
  if (std::strcmp(function, "IcmpCreateFile") == 0) {
    realCreate.store(reinterpret_cast<IcmpCreateFileFn>(real));
    return test::Fn(&CountingIcmpCreateFile);
  }
  if (std::strcmp(function, "IcmpCloseHandle") == 0) {
    realClose.store(reinterpret_cast<IcmpCloseHandleFn>(real));
    return test::Fn(&CountingIcmpCloseHandle);
  }
  return real;
}

int test::OpenIcmpHandleCount() { return openIcmpHandles.load(); }

// The system chooses its own way of sending echo requests.
void test::raw::SetIcmpSocketKind(IcmpSocketKind) {}

}  // namespace win32

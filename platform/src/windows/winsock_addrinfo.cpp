// Windows side of the platform layer.
// Getaddrinfo and freeaddrinfo of Windows Sockets (ws2_32), the
// system's; the layer's structures are proven to be the system's.
#include "win32/winsock_sockets.h"

namespace win32 {
using LayerSockaddrIn6 = sockaddr_in6;
using LayerAddrinfo = addrinfo;
}  // namespace win32

#include "layout_check.h"
#include "system.h"

// No call here takes this structure directly: a caller reaches it by casting ai_addr of an
// AF_INET6 result, which the system filled in.
ND_SAME_SIZE(win32::LayerSockaddrIn6, ::sockaddr_in6);
ND_SAME_FIELD(win32::LayerSockaddrIn6, ::sockaddr_in6, sin6_family);
ND_SAME_FIELD(win32::LayerSockaddrIn6, ::sockaddr_in6, sin6_port);
ND_SAME_FIELD(win32::LayerSockaddrIn6, ::sockaddr_in6, sin6_flowinfo);
ND_SAME_FIELD(win32::LayerSockaddrIn6, ::sockaddr_in6, sin6_addr);
ND_SAME_FIELD(win32::LayerSockaddrIn6, ::sockaddr_in6, sin6_scope_id);
// These nodes cross in both directions by cast, hints going in and the result list coming out, and
// callers follow ai_next through memory the system laid out.
ND_SAME_SIZE(win32::LayerAddrinfo, ::addrinfo);
ND_SAME_FIELD(win32::LayerAddrinfo, ::addrinfo, ai_flags);
ND_SAME_FIELD(win32::LayerAddrinfo, ::addrinfo, ai_family);
ND_SAME_FIELD(win32::LayerAddrinfo, ::addrinfo, ai_socktype);
ND_SAME_FIELD(win32::LayerAddrinfo, ::addrinfo, ai_protocol);
ND_SAME_FIELD(win32::LayerAddrinfo, ::addrinfo, ai_addrlen);
ND_SAME_FIELD(win32::LayerAddrinfo, ::addrinfo, ai_canonname);
ND_SAME_FIELD(win32::LayerAddrinfo, ::addrinfo, ai_addr);
ND_SAME_FIELD(win32::LayerAddrinfo, ::addrinfo, ai_next);

namespace win32 {

// Nothing is copied or listed: the nodes stored in result are the system's own allocation, and the
// error code is returned unchanged.
int WINAPI getaddrinfo(const char* nodeName, const char* serviceName, const LayerAddrinfo* hints,
                       LayerAddrinfo** result) {
  return ::getaddrinfo(nodeName, serviceName, reinterpret_cast<const ::addrinfo*>(hints),
                       reinterpret_cast<::addrinfo**>(result));
}

// Takes the head of a list from getaddrinfo above and releases the whole chain, addresses and
// names included, so anything still needed must be copied out first.
void WINAPI freeaddrinfo(LayerAddrinfo* list) {
  ::freeaddrinfo(reinterpret_cast<::addrinfo*>(list));
}

}  // namespace win32

// Linux side of the platform layer.
// Internal to the platform: the rtnetlink dumps that the interface snapshot
// (link_state) and the IPv4 address table (ip_addr_table) both read. The
// socket is passed in: a NETLINK_ROUTE socket (OpenRouteSocket), or in tests one
// end of a socketpair whose other end answers with built messages. The bytes
// go to the one decoder (netlink_decoder.h).
//
// The caller owns the socket and calls from its own thread; nothing here
// keeps state between calls.
#pragma once

#include <cstdint>

#include "file_descriptor.h"
#include "netlink_decoder.h"

namespace win32::detail::netlink {

// A new NETLINK_ROUTE socket, owned by the caller; invalid when none could
// be opened.
FileDescriptor OpenRouteSocket();

// A new non-blocking NETLINK_ROUTE socket that receives the kernel's
// notifications of links (added, removed, changed) and of IPv4 addresses,
// from the moment it returns; invalid when none could be opened or bound.
FileDescriptor OpenChangeSubscription();

// kInterrupted: the dump ended, but the kernel marked it NLM_F_DUMP_INTR (the
// list changed while it was read), so it may miss or repeat an entry; each
// caller decides whether to read it again.
enum class DumpResult { kOk, kInterrupted, kFailed };

// The link dump, then the IPv4 address dump, into a cleared `into`, read
// again while a concurrent change interrupts it, up to four readings (*seq
// advances by two for each); kFailed when a request cannot be sent, a
// receive fails or is truncated, or the decoder fails; kInterrupted when the
// last one was interrupted too (its entries are kept: at most one change old).
DumpResult DumpTable(int fd, uint32_t* seq, Dumped& into);

}  // namespace win32::detail::netlink

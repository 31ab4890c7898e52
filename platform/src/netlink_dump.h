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

// Sends a dump request of `type` (RTM_GETLINK or RTM_GETADDR) for `family`
// on `fd` and decodes the answer into `into` until NLMSG_DONE. kFailed when
// the request cannot be sent, a receive fails or is truncated, or the decoder
// fails; what was decoded already stays the caller's to discard. A link dump
// leaves the statistics out: no caller reads them, and they are most of a
// link message.
DumpResult Dump(int fd, uint16_t type, uint8_t family, uint32_t seq, Dumped& into);

// The link dump, then the IPv4 address dump, numbered *seq + 1 and *seq + 2
// (*seq advances by two). kInterrupted when either was; kFailed when either
// failed.
DumpResult DumpLinksAndIpv4(int fd, uint32_t* seq, Dumped& into);

// DumpLinksAndIpv4 into a cleared `into`, read again while a concurrent
// change interrupts it, up to four readings; kInterrupted when the last one
// was interrupted too (its entries are kept: at most one change old).
DumpResult DumpTable(int fd, uint32_t* seq, Dumped& into);

}  // namespace win32::detail::netlink

// Linux side of the platform layer.
// Internal to the platform: the one decoder of the kernel's rtnetlink
// messages: the dump answers behind both the interface snapshot (link_state)
// and the IPv4 address table (ip_addr_table), and the notices of a change
// subscription behind NotifyAddrChange (addr_change). It is fed bytes, one
// receive at a time, and touches no socket: tests and the fuzz target hand
// it built messages.
//
// Threading: a decoder belongs to the thread that feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace win32::detail::netlink {

// One RTM_NEWLINK message.
struct Link {
  int index = 0;              // kernel interface index, never 0 for a real link
  unsigned char family = 0;   // AF_UNSPEC for the link itself (AF_BRIDGE: of a bridge port)
  unsigned flags = 0;         // IFF_* as the kernel reports them, IFF_RUNNING included
  unsigned short hwType = 0;  // ARPHRD_*
  char name[16] = {};         // IFNAMSIZ, the kernel's limit with the zero
};

// One RTM_NEWADDR message. Addresses in network byte order.
struct Address {
  int index = 0;  // the link's
  unsigned char family = 0;
  unsigned char prefixLength = 0;
  uint32_t flags = 0;  // IFA_F_*; all 32 bits when the kernel sends IFA_FLAGS
  bool hasLocal = false;
  bool hasAddress = false;
  bool hasBroadcast = false;
  uint32_t local = 0;    // IFA_LOCAL: ours (on a point-to-point link too)
  uint32_t address = 0;  // IFA_ADDRESS: the peer on a point-to-point link
  uint32_t broadcast = 0;
};

// What the dumps found, in the kernel's order. The vectors keep their
// capacity when cleared, so a reader that keeps one allocates nothing once it
// has grown.
struct Dumped {
  std::vector<Link> links;
  std::vector<Address> addresses;  // IPv4 only when the request asked for AF_INET
  void Clear() {
    links.clear();
    addresses.clear();
  }
};

enum class Progress {
  kMore,    // the answer goes on in a later receive
  kDone,    // NLMSG_DONE of the answer
  kFailed,  // NLMSG_ERROR, or bytes that are no sequence of whole messages
};

// Decodes the answer to the request numbered `seq` into `into`. Messages of
// another sequence number are skipped; messages of other types are ignored;
// attributes that overrun their message end the message's attributes.
class DumpDecoder {
 public:
  DumpDecoder(uint32_t seq, Dumped& into) : m_dwSeq(seq), m_Into(into) {}

  // One receive's bytes. After kDone or kFailed the decoder takes no more.
  Progress Feed(const unsigned char* bytes, size_t length);
  // The kernel marked the answer NLM_F_DUMP_INTR: the list changed while it
  // was read, so it may miss or repeat an entry.
  bool Interrupted() const { return m_bInterrupted; }

 private:
  uint32_t m_dwSeq;
  Dumped& m_Into;
  bool m_bInterrupted = false;
};

// One notice of a change subscription: a link added or changed
// (RTM_NEWLINK) or removed (RTM_DELLINK), an address added (RTM_NEWADDR) or
// removed (RTM_DELADDR). `link` holds the facts of the link types,
// `address` those of the address types.
struct Notice {
  uint16_t type = 0;
  Link link;
  Address address;
};

// Appends the link and address notices of one receive to `into`; other
// messages are skipped. False when the bytes are no sequence of whole
// messages (a notice cut short among them).
bool DecodeNotices(const unsigned char* bytes, size_t length, std::vector<Notice>& into);

}  // namespace win32::detail::netlink

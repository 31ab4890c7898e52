// Internal to the platform: the one decoder of the kernel's rtnetlink dump
// answers, behind both the interface snapshot (link_state) and the IPv4
// address table (ip_addr_table). It is fed bytes, one receive at a time, and
// touches no socket: tests and the fuzz target hand it built messages.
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

}  // namespace win32::detail::netlink

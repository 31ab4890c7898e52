// Linux side of the platform layer.
#include "netlink_decoder.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstring>

namespace win32::detail::netlink {
namespace {

// The bytes come from a receive buffer or from a fuzzer: every header is
// copied out rather than read in place, so no alignment is assumed.
template <typename T>
T Read(const unsigned char* bytes) {
  // Nothing here checks bounds: each caller makes sure that sizeof(T) bytes remain before it
  // calls.
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Calls onAttribute(type, payload, payload length) for each attribute that
// follows the fixed body of `bodySize` bytes; stops at the first attribute
// that overruns the message of `length` bytes.
template <typename OnAttribute>
void ForEachAttribute(const unsigned char* msg, size_t length, size_t bodySize,
                      OnAttribute&& onAttribute) {
  // The first attribute starts after both aligned parts: 16 + 16 = 32 for an ifinfomsg, 16 + 8 =
  // 24 for an ifaddrmsg.
  size_t offset = NLMSG_HDRLEN + NLMSG_ALIGN(bodySize);
  while (offset + sizeof(rtattr) <= length) {
    const auto attribute = Read<rtattr>(msg + offset);
    // A length below the 4-byte attribute header would wrap the payload size below, and a length
    // of 0 would never advance the loop. The subtraction cannot wrap, since the loop condition
    // keeps offset below length.
    if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > length - offset) return;
    onAttribute(attribute.rta_type, msg + offset + RTA_LENGTH(0),
                size_t{attribute.rta_len} - RTA_LENGTH(0));
    // Attributes are padded to 4 bytes: the name "lo" with its zero has rta_len 7 and advances 8.
    // After the last one, offset may pass length, which ends the loop.
    offset += RTA_ALIGN(attribute.rta_len);
  }
}

// False only when the fixed body does not fit. A damaged attribute still gives true, with the
// fields decoded before it kept and the others at their defaults.
bool DecodeLink(const unsigned char* msg, size_t length, Link& link) {
  if (length < NLMSG_LENGTH(sizeof(ifinfomsg))) return false;
  const auto info = Read<ifinfomsg>(msg + NLMSG_HDRLEN);
  link.index = info.ifi_index;
  link.family = info.ifi_family;
  link.flags = info.ifi_flags;
  link.hwType = info.ifi_type;
  ForEachAttribute(msg, length, sizeof(ifinfomsg),
                   [&link](unsigned short type, const unsigned char* data, size_t size) {
                     if (type != IFLA_IFNAME) return;
                     // Cuts a longer payload to 15 bytes, so the terminator below always has room,
                     // whether or not the payload brought its own.
                     const size_t n = std::min(size, sizeof(link.name) - 1);
                     std::memcpy(link.name, data, n);
                     link.name[n] = '\0';
                   });
  return true;
}

bool DecodeAddress(const unsigned char* msg, size_t length, Address& address) {
  if (length < NLMSG_LENGTH(sizeof(ifaddrmsg))) return false;
  const auto ifa = Read<ifaddrmsg>(msg + NLMSG_HDRLEN);
  address.index = static_cast<int>(ifa.ifa_index);
  address.family = ifa.ifa_family;
  address.prefixLength = ifa.ifa_prefixlen;
  address.flags = ifa.ifa_flags;
  ForEachAttribute(msg, length, sizeof(ifaddrmsg),
                   [&address](unsigned short type, const unsigned char* data, size_t size) {
                     auto take = [&](uint32_t& value, bool* has) {
                       // A payload under 4 bytes leaves both the value and its has-flag as they
                       // were.
                       if (size < sizeof value) return;
                       std::memcpy(&value, data, sizeof value);
                       if (has != nullptr) *has = true;
                     };
                     if (type == IFA_LOCAL) take(address.local, &address.hasLocal);
                     if (type == IFA_ADDRESS) take(address.address, &address.hasAddress);
                     if (type == IFA_BROADCAST) take(address.broadcast, &address.hasBroadcast);
                     // Replaces the 8-bit flags taken from the fixed body, which stay when this
                     // attribute is absent.
                     if (type == IFA_FLAGS) take(address.flags, nullptr);
                   });
  return true;
}

// Calls onMessage(header, message) for each whole message of one receive.
// False when the bytes are no sequence of whole messages, or when onMessage
// answers false (it has seen enough).
template <typename OnMessage>
bool ForEachMessage(const unsigned char* bytes, size_t length, OnMessage&& onMessage) {
  size_t offset = 0;
  while (offset < length) {
    if (length - offset < sizeof(nlmsghdr)) return false;
    const unsigned char* msg = bytes + offset;
    const auto header = Read<nlmsghdr>(msg);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - offset) return false;
    // Advances by the padded length, while the callback gets the exact one. A last message without
    // its padding puts offset past length, which still counts as whole.
    offset += NLMSG_ALIGN(header.nlmsg_len);
    if (!onMessage(header, msg)) return false;
  }
  return true;
}

}  // namespace

// No bytes are carried from one call to the next, so a message split over two receives fails. Only
// the interrupted mark lasts between calls.
Progress DumpDecoder::Feed(const unsigned char* bytes, size_t length) {
  Progress progress = Progress::kMore;
  const bool whole = ForEachMessage(bytes, length, [&](const nlmsghdr& header, const unsigned char* msg) {
    // Comes before the flag test, so a leftover of an earlier dump on the same socket can neither
    // add entries nor mark this answer interrupted.
    if (header.nlmsg_seq != m_dwSeq) return true;
    // Tested ahead of the type, so a mark on the closing NLMSG_DONE counts too.
    if (header.nlmsg_flags & NLM_F_DUMP_INTR) m_bInterrupted = true;
    switch (header.nlmsg_type) {
      case NLMSG_DONE:
        progress = Progress::kDone;
        return false;
      case NLMSG_ERROR:
        progress = Progress::kFailed;
        return false;
      case RTM_NEWLINK:
        if (Link link; DecodeLink(msg, header.nlmsg_len, link)) m_Into.links.push_back(link);
        return true;
      case RTM_NEWADDR:
        if (Address address; DecodeAddress(msg, header.nlmsg_len, address))
          m_Into.addresses.push_back(address);
        return true;
      default:
        return true;
    }
  });
  // The walk also returns false when the callback stopped it, and then progress is already kDone
  // or kFailed. False with kMore still set can only mean malformed bytes.
  return whole || progress != Progress::kMore ? progress : Progress::kFailed;
}

// The callback never stops the walk, so false means malformed bytes alone. Notices decoded ahead
// of the damage stay in `into`.
bool DecodeNotices(const unsigned char* bytes, size_t length, std::vector<Notice>& into) {
  return ForEachMessage(bytes, length, [&into](const nlmsghdr& header, const unsigned char* msg) {
    Notice notice;
    notice.type = header.nlmsg_type;
    switch (header.nlmsg_type) {
      case RTM_NEWLINK:
      case RTM_DELLINK:
        if (DecodeLink(msg, header.nlmsg_len, notice.link)) into.push_back(notice);
        return true;
      case RTM_NEWADDR:
      case RTM_DELADDR:
        if (DecodeAddress(msg, header.nlmsg_len, notice.address)) into.push_back(notice);
        return true;
      default:
        return true;
    }
  });
}

}  // namespace win32::detail::netlink

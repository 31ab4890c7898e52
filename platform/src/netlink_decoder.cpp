/*
 * Turns the bytes of rtnetlink dump answers into link and address records. Feed walks the messages
 * of one receive and hands those that carry its request's number to DecodeLink or DecodeAddress,
 * which read the fixed body and then the attributes through ForEachAttribute. Records are appended
 * to the caller's Dumped and never cleared here, so those decoded before a failure stay in it.
 * Only the interrupted mark is carried from one Feed to the next, so each call must start at a
 * message boundary.
 */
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
  // The 16-byte ifinfomsg puts the first attribute at 16 + 16 = 32, the 8-byte ifaddrmsg at 24.
  size_t offset = NLMSG_HDRLEN + NLMSG_ALIGN(bodySize);
  while (offset + sizeof(rtattr) <= length) {
    const auto attribute = Read<rtattr>(msg + offset);
    // A length below the header's 4 bytes would wrap the payload size below, and a zero would keep
    // the loop in place.
    if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > length - offset) return;
    onAttribute(attribute.rta_type, msg + offset + RTA_LENGTH(0),
                size_t{attribute.rta_len} - RTA_LENGTH(0));
    // rta_len leaves out the padding: after an attribute of 7 bytes the next starts 8 further on.
    offset += RTA_ALIGN(attribute.rta_len);
  }
}

void DecodeLink(const unsigned char* msg, size_t length, std::vector<Link>& links) {
  if (length < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
  const auto info = Read<ifinfomsg>(msg + NLMSG_HDRLEN);
  Link link;
  link.index = info.ifi_index;
  link.flags = info.ifi_flags;
  link.hwType = info.ifi_type;
  ForEachAttribute(msg, length, sizeof(ifinfomsg),
                   [&link](unsigned short type, const unsigned char* data, size_t size) {
                     if (type != IFLA_IFNAME) return;
                     // Leaves room for the zero: a payload of 20 bytes is cut to 15.
                     const size_t n = std::min(size, sizeof(link.name) - 1);
                     std::memcpy(link.name, data, n);
                     link.name[n] = '\0';
                   });
  links.push_back(link);
}

void DecodeAddress(const unsigned char* msg, size_t length, std::vector<Address>& addresses) {
  if (length < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
  const auto ifa = Read<ifaddrmsg>(msg + NLMSG_HDRLEN);
  Address address;
  address.index = static_cast<int>(ifa.ifa_index);
  address.family = ifa.ifa_family;
  address.prefixLength = ifa.ifa_prefixlen;
  address.flags = ifa.ifa_flags;
  ForEachAttribute(msg, length, sizeof(ifaddrmsg),
                   [&address](unsigned short type, const unsigned char* data, size_t size) {
                     auto take = [&](uint32_t& value, bool* has) {
                       // A short payload leaves both the value and its flag as they were.
                       if (size < sizeof value) return;
                       std::memcpy(&value, data, sizeof value);
                       if (has != nullptr) *has = true;
                     };
                     if (type == IFA_LOCAL) take(address.local, &address.hasLocal);
                     if (type == IFA_ADDRESS) take(address.address, &address.hasAddress);
                     if (type == IFA_BROADCAST) take(address.broadcast, &address.hasBroadcast);
                     // Replaces the 8-bit ifa_flags taken from the body, which stay when this
                     // attribute is absent.
                     if (type == IFA_FLAGS) take(address.flags, nullptr);
                   });
  addresses.push_back(address);
}

}  // namespace

Progress DumpDecoder::Feed(const unsigned char* bytes, size_t length) {
  size_t offset = 0;
  while (offset < length) {
    if (length - offset < sizeof(nlmsghdr)) return Progress::kFailed;
    const unsigned char* msg = bytes + offset;
    const auto header = Read<nlmsghdr>(msg);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - offset) {
      return Progress::kFailed;
    }
    // Advances before the checks below, so that `continue` moves on to the next message.
    offset += NLMSG_ALIGN(header.nlmsg_len);
    // Tested before flags and type, so the end or error of another answer cannot finish this one.
    if (header.nlmsg_seq != m_dwSeq) continue;
    // Precedes the switch so that a mark on the NLMSG_DONE message itself counts too.
    if (header.nlmsg_flags & NLM_F_DUMP_INTR) m_bInterrupted = true;
    switch (header.nlmsg_type) {
      case NLMSG_DONE:
        return Progress::kDone;
      case NLMSG_ERROR:
        return Progress::kFailed;
      case RTM_NEWLINK:
        DecodeLink(msg, header.nlmsg_len, m_Into.links);
        break;
      case RTM_NEWADDR:
        DecodeAddress(msg, header.nlmsg_len, m_Into.addresses);
        break;
      default:
        break;
    }
  }
  // An empty receive ends here as well.
  return Progress::kMore;
}

}  // namespace win32::detail::netlink

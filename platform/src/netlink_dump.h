// Internal to the platform: the rtnetlink dump that the interface snapshot
// (link_state) and the IPv4 address table (ip_addr_table) both read.
//
// One RouteSocket per read; on it, one Dump per list (links, then
// addresses), each with its own sequence number. The caller owns the socket
// and calls from its own thread; nothing here keeps state between calls.
#pragma once

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace win32::detail::netlink {

// One NETLINK_ROUTE socket, closed on every path.
class RouteSocket {
 public:
  RouteSocket();
  ~RouteSocket();
  RouteSocket(const RouteSocket&) = delete;
  RouteSocket& operator=(const RouteSocket&) = delete;

  bool ok() const { return m_fd >= 0; }
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

// kInterrupted: the dump ended, but the kernel marked it NLM_F_DUMP_INTR (the
// list changed while it was read), so it may miss or repeat an entry; each
// caller decides whether to read it again.
enum class DumpResult { kOk, kInterrupted, kFailed };

// A non-owning reference to the caller's message handler, so that a dump
// allocates nothing. Only valid for the call it is passed to.
class MessageHandler {
 public:
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, MessageHandler>)
  MessageHandler(F&& handler)  // implicit: a lambda is passed as it is
      : m_target(&handler), m_call([](const void* target, const nlmsghdr& msg) {
          (*static_cast<const std::remove_reference_t<F>*>(target))(msg);
        }) {}

  void operator()(const nlmsghdr& msg) const { m_call(m_target, msg); }

 private:
  const void* m_target;
  void (*m_call)(const void*, const nlmsghdr&);
};

// Sends a dump request of `type` (RTM_GETLINK or RTM_GETADDR) for `family`
// and hands every message of the answer to `onMessage`, in the kernel's
// order, until NLMSG_DONE. Messages of another sequence number are skipped.
// kFailed when the request cannot be sent, a receive fails or is truncated,
// a message overruns its receive, or the kernel answers NLMSG_ERROR; the
// messages already handed over stay the caller's to discard. A link dump
// leaves the statistics out: no caller reads them, and they are most of a
// link message.
DumpResult Dump(const RouteSocket& socket, uint16_t type, uint8_t family, uint32_t seq,
                MessageHandler onMessage);

// Calls onAttribute(type, payload, payload length) for each attribute that
// follows the fixed header of `bodySize` bytes in `msg`; stops at the first
// attribute that overruns the message.
template <typename OnAttribute>
void ForEachAttribute(const nlmsghdr& msg, size_t bodySize, OnAttribute&& onAttribute) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&msg);
  size_t offset = NLMSG_HDRLEN + NLMSG_ALIGN(bodySize);
  while (offset + sizeof(rtattr) <= msg.nlmsg_len) {
    const auto* attribute = reinterpret_cast<const rtattr*>(bytes + offset);
    if (attribute->rta_len < sizeof(rtattr) || attribute->rta_len > msg.nlmsg_len - offset) return;
    onAttribute(attribute->rta_type, bytes + offset + RTA_LENGTH(0),
                size_t{attribute->rta_len} - RTA_LENGTH(0));
    offset += RTA_ALIGN(attribute->rta_len);
  }
}

}  // namespace win32::detail::netlink

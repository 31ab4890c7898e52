// The IPv4 address table from rtnetlink.
//
// Why netlink and not getifaddrs: one RTM_GETLINK and one AF_INET
// RTM_GETADDR dump on one socket give every fact a row needs (interface
// index, prefix, broadcast, the secondary and permanent flags, whether the
// link runs); getifaddrs makes the same two dumps (IPv6 included) and still
// lacks the address flags, and each name would need if_nametoindex besides.
#include "ip_addr_table.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "netlink_dump.h"

namespace win32::detail {
namespace {

static_assert(sizeof(void*) != 4 || sizeof(MIB_IPADDRROW) == 24);
static_assert(offsetof(MIB_IPADDRROW, dwAddr) == 0 && offsetof(MIB_IPADDRROW, dwIndex) == 4 &&
              offsetof(MIB_IPADDRROW, dwMask) == 8 && offsetof(MIB_IPADDRROW, dwBCastAddr) == 12 &&
              offsetof(MIB_IPADDRROW, dwReasmSize) == 16 && offsetof(MIB_IPADDRROW, unused1) == 20 &&
              offsetof(MIB_IPADDRROW, wType) == 22);
static_assert(offsetof(MIB_IPADDRTABLE, table) == 4);

// What the kernel failing to answer is reported as: the usual code of the
// system for a helper function that could not do its work.
constexpr DWORD ERROR_GEN_FAILURE = 31;

// Linux reassembles IPv4 datagrams up to the largest the protocol allows,
// which is also the value the original system reports.
constexpr DWORD kReassemblySize = 65535;

// A dump that a concurrent change interrupted is read again, this often at
// most; the last reading is used even if it was interrupted once more.
constexpr int kDumpAttempts = 4;

struct LinkFlags {
  int index;
  unsigned flags;  // IFF_*
};

void AddLink(const nlmsghdr& msg, std::vector<LinkFlags>& links) {
  if (msg.nlmsg_type != RTM_NEWLINK || msg.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
  const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(&msg));
  links.push_back({link->ifi_index, link->ifi_flags});
}

bool LinkRunning(const std::vector<LinkFlags>& links, int index) {
  // A link missing from the dump (it came after it) is not known to run.
  auto it = std::find_if(links.begin(), links.end(),
                         [index](const LinkFlags& link) { return link.index == index; });
  return it != links.end() && (it->flags & IFF_RUNNING) != 0;
}

DWORD MaskOfPrefix(unsigned prefixLength) {
  return prefixLength == 0 ? 0 : htonl(~DWORD{0} << (32 - std::min(prefixLength, 32u)));
}

// The row of one RTM_NEWADDR message, appended to `rows`.
void AddAddress(const nlmsghdr& msg, const std::vector<LinkFlags>& links,
                std::vector<MIB_IPADDRROW>& rows) {
  if (msg.nlmsg_type != RTM_NEWADDR || msg.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
  const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(&msg));
  if (ifa->ifa_family != AF_INET) return;

  uint32_t local = 0, address = 0, broadcast = 0;
  bool hasLocal = false, hasAddress = false, hasBroadcast = false;
  uint32_t flags = ifa->ifa_flags;  // IFA_FLAGS, when present, holds all 32 bits
  netlink::ForEachAttribute(msg, sizeof(ifaddrmsg),
                            [&](unsigned short type, const unsigned char* data, size_t size) {
                              auto take = [&](uint32_t& value, bool* has) {
                                if (size < sizeof value) return;
                                std::memcpy(&value, data, sizeof value);
                                if (has) *has = true;
                              };
                              if (type == IFA_LOCAL) take(local, &hasLocal);
                              if (type == IFA_ADDRESS) take(address, &hasAddress);
                              if (type == IFA_BROADCAST) take(broadcast, &hasBroadcast);
                              if (type == IFA_FLAGS) take(flags, nullptr);
                            });
  if (!hasLocal && !hasAddress) return;

  MIB_IPADDRROW row{};
  // On a point-to-point link IFA_ADDRESS is the peer; IFA_LOCAL is ours.
  row.dwAddr = hasLocal ? local : address;
  row.dwIndex = ifa->ifa_index;
  row.dwMask = MaskOfPrefix(ifa->ifa_prefixlen);
  // The system reports only the low bit of the broadcast address. Without one
  // configured, the subnet's own (address with every host bit set) stands in.
  const uint32_t bcast = hasBroadcast ? broadcast : (row.dwAddr | ~row.dwMask);
  row.dwBCastAddr = ntohl(bcast) & 1;
  row.dwReasmSize = kReassemblySize;
  // PRIMARY and DYNAMIC follow the kernel's own flags (an address without an
  // infinite lifetime was handed out for a time). DELETED and TRANSIENT have
  // no IPv4 counterpart the kernel keeps, so they stay clear.
  if (!(flags & IFA_F_SECONDARY)) row.wType |= MIB_IPADDR_PRIMARY;
  if (!(flags & IFA_F_PERMANENT)) row.wType |= MIB_IPADDR_DYNAMIC;
  if (!LinkRunning(links, static_cast<int>(ifa->ifa_index))) row.wType |= MIB_IPADDR_DISCONNECTED;
  rows.push_back(row);
}

// Reads every IPv4 address with the state of its link. False when the kernel
// could not be asked.
bool ReadRows(std::vector<MIB_IPADDRROW>& rows) {
  using netlink::DumpResult;
  netlink::RouteSocket socket;
  if (!socket.ok()) return false;
  uint32_t seq = 0;
  for (int attempt = 1;; ++attempt) {
    std::vector<LinkFlags> links;
    rows.clear();
    DumpResult linkResult = netlink::Dump(socket, RTM_GETLINK, AF_UNSPEC, ++seq,
                                          [&](const nlmsghdr& msg) { AddLink(msg, links); });
    if (linkResult == DumpResult::kFailed) return false;
    DumpResult addrResult =
        netlink::Dump(socket, RTM_GETADDR, AF_INET, ++seq,
                      [&](const nlmsghdr& msg) { AddAddress(msg, links, rows); });
    if (addrResult == DumpResult::kFailed) return false;
    const bool consistent =
        linkResult == DumpResult::kOk && addrResult == DumpResult::kOk;
    if (consistent || attempt == kDumpAttempts) return true;
  }
}

}  // namespace

DWORD WINAPI GetIpAddrTable(MIB_IPADDRTABLE* table, DWORD* size, BOOL sort) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<MIB_IPADDRROW> rows;
  if (!ReadRows(rows)) return ERROR_GEN_FAILURE;
  const size_t needed = offsetof(MIB_IPADDRTABLE, table) + rows.size() * sizeof(MIB_IPADDRROW);
  if (table == nullptr || *size < needed) {
    *size = static_cast<DWORD>(needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  if (sort) {
    std::stable_sort(rows.begin(), rows.end(), [](const MIB_IPADDRROW& a, const MIB_IPADDRROW& b) {
      return ntohl(a.dwAddr) < ntohl(b.dwAddr);
    });
  }
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  // The rows go past the one entry the struct declares: write them as bytes.
  std::memcpy(reinterpret_cast<unsigned char*>(table) + offsetof(MIB_IPADDRTABLE, table),
              rows.data(), rows.size() * sizeof(MIB_IPADDRROW));
  return ERROR_SUCCESS;
}

}  // namespace win32::detail

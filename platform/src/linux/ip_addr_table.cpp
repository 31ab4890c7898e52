// Linux side of the platform layer.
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
#include <new>
#include <vector>

#include "link_cache.h"
#include "netlink_dump.h"

namespace win32::detail {
namespace {

static_assert(sizeof(void*) != 4 || sizeof(MIB_IPADDRROW) == 24);
static_assert(offsetof(MIB_IPADDRROW, dwAddr) == 0 && offsetof(MIB_IPADDRROW, dwIndex) == 4 &&
              offsetof(MIB_IPADDRROW, dwMask) == 8 && offsetof(MIB_IPADDRROW, dwBCastAddr) == 12 &&
              offsetof(MIB_IPADDRROW, dwReasmSize) == 16 && offsetof(MIB_IPADDRROW, unused1) == 20 &&
              offsetof(MIB_IPADDRROW, wType) == 22);
static_assert(offsetof(MIB_IPADDRTABLE, table) == 4);

// Linux reassembles IPv4 datagrams up to the largest the protocol allows,
// which is also the value the original system reports.
constexpr DWORD kReassemblySize = 65535;

bool LinkRunning(const std::vector<netlink::Link>& links, int index) {
  // A link missing from the dump (it came after it) is not known to run.
  auto it = std::find_if(links.begin(), links.end(),
                         [index](const netlink::Link& link) { return link.index == index; });
  return it != links.end() && (it->flags & IFF_RUNNING) != 0;
}

DWORD MaskOfPrefix(unsigned prefixLength) {
  return prefixLength == 0 ? 0 : htonl(~DWORD{0} << (32 - std::min(prefixLength, 32u)));
}

// The row of one IPv4 address, appended to `rows`.
void AddRow(const netlink::Address& address, const std::vector<netlink::Link>& links,
            std::vector<MIB_IPADDRROW>& rows) {
  if (address.family != AF_INET || (!address.hasLocal && !address.hasAddress)) return;
  MIB_IPADDRROW row{};
  // On a point-to-point link IFA_ADDRESS is the peer; IFA_LOCAL is ours.
  row.dwAddr = address.hasLocal ? address.local : address.address;
  row.dwIndex = static_cast<DWORD>(address.index);
  row.dwMask = MaskOfPrefix(address.prefixLength);
  // The system reports only the low bit of the broadcast address. Without one
  // configured, the subnet's own (address with every host bit set) stands in.
  const uint32_t bcast = address.hasBroadcast ? address.broadcast : (row.dwAddr | ~row.dwMask);
  row.dwBCastAddr = ntohl(bcast) & 1;
  row.dwReasmSize = kReassemblySize;
  // PRIMARY and DYNAMIC follow the kernel's own flags (an address without an
  // infinite lifetime was handed out for a time). DELETED and TRANSIENT have
  // no IPv4 counterpart the kernel keeps, so they stay clear.
  if (!(address.flags & IFA_F_SECONDARY)) row.wType |= MIB_IPADDR_PRIMARY;
  if (!(address.flags & IFA_F_PERMANENT)) row.wType |= MIB_IPADDR_DYNAMIC;
  if (!LinkRunning(links, address.index)) row.wType |= MIB_IPADDR_DISCONNECTED;
  rows.push_back(row);
}

void RowsOf(const netlink::Dumped& dumped, std::vector<MIB_IPADDRROW>& rows) {
  rows.clear();
  for (const netlink::Address& address : dumped.addresses) AddRow(address, dumped.links, rows);
}

}  // namespace

bool ReadIpAddrRows(int fd, std::vector<MIB_IPADDRROW>& rows) {
  netlink::Dumped dumped;
  uint32_t seq = 0;
  if (netlink::DumpTable(fd, &seq, dumped) == netlink::DumpResult::kFailed) return false;
  RowsOf(dumped, rows);
  return true;
}

DWORD WINAPI GetIpAddrTable(MIB_IPADDRTABLE* table, DWORD* size, BOOL sort) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<MIB_IPADDRROW> rows;
  try {
    const CurrentTable current;
    if (current.dumped() == nullptr) return ERROR_GEN_FAILURE;
    RowsOf(*current.dumped(), rows);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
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

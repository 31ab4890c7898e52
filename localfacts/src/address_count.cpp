/*
 * Loads GetIpAddrTable for one call, grows a buffer to the size it reports, and returns the row
 * count from the table's header.
 */
#include "localfacts/address_count.h"

#include <vector>

#include <win32/bound_library.h>
#include <win32/iphlpapi.h>

namespace ndlocal {
namespace {

using AddressTable = win32::BoundLibrary<win32::GetIpAddrTableFn>;

}  // namespace

std::optional<size_t> Ipv4AddressCount() {
  const auto library = AddressTable::Load("iphlpapi.dll", {"GetIpAddrTable"});
  if (!library) return std::nullopt;
  const auto getTable = library.Function<win32::GetIpAddrTableFn>();
  win32::DWORD size = sizeof(win32::MIB_IPADDRTABLE);
  std::vector<unsigned char> buffer;
  // Not a real failure yet: this start value lets the loop make its first call.
  win32::DWORD error = win32::ERROR_INSUFFICIENT_BUFFER;
  // The table can grow between the size asked and the second call.
  for (int round = 0; round < 3 && error == win32::ERROR_INSUFFICIENT_BUFFER; ++round) {
    buffer.resize(size);
    error = getTable(reinterpret_cast<win32::MIB_IPADDRTABLE*>(buffer.data()), &size, win32::FALSE);
  }
  // Also taken when the table outgrew the buffer in all three rounds.
  if (error != 0) return std::nullopt;
  return reinterpret_cast<const win32::MIB_IPADDRTABLE*>(buffer.data())->dwNumEntries;
}

}  // namespace ndlocal

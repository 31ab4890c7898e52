// Host tables that know who serves them: each table is a per-host allocation
// whose word before the first slot points to its owner (the Host, or a part
// of it), so a table function that gets an interface (whose first word is
// the table) finds its owner without any global.
#pragma once

#include <cstddef>

#include <hostapi/abi.h>
#include <hostapi/host.h>

namespace ndhost {

class Host;

template <typename Owner, size_t N>
struct OwnedTable {
  Owner* owner;
  hostapi::tFn slots[N];
};

struct RootTable : OwnedTable<Host, hostapi::kRootSlotCount> {};
struct SysTable : OwnedTable<Host, hostapi::kSysSlotCount> {};

// The owner of a table made as above.
template <typename Owner>
Owner* OwnerOfTable(hostapi::tTable table) {
  using Probe = OwnedTable<Owner, 1>;
  static_assert(offsetof(Probe, slots) == sizeof(Owner*));
  return reinterpret_cast<const Probe*>(reinterpret_cast<const char*>(table) - offsetof(Probe, slots))
      ->owner;
}

// The owner of an interface whose table is one made as above.
template <typename Owner>
Owner* OwnerOf(const void* iface) {
  return OwnerOfTable<Owner>(static_cast<const hostapi::tIface*>(iface)->table);
}

}  // namespace ndhost

// The host stand-in's own work, run with the refusals of refusing_new.h
// paused. The stand-in shares this executable's operator new, but it is not
// what the allocation sweeps judge, and it is not written to survive an
// allocation refused half way (its heap, for one, takes a block before it
// records it): a host's own memory is the host's affair. So the module is
// given copies of the host's tables whose slots pause the refusals while the
// host runs, and the host functions it imports are handed out paused in the
// same way. What the module and the platform layer allocate is still refused.
#pragma once

#include <hostapi/abi.h>
#include <hostapi/host.h>

#include <host/host.h>

namespace ndtest::alloc {

class PausedHost {
 public:
  // Before the load reason: the root's table and system interface.
  explicit PausedHost(ndhost::Host& host);
  PausedHost(const PausedHost&) = delete;
  PausedHost& operator=(const PausedHost&) = delete;

  // After CreateObject: the object's system interface.
  void Object(void* object);

 private:
  // A host table as the host lays it out: the host's word before the slots,
  // by which each slot finds its host.
  template <unsigned N>
  struct Table {
    const void* owner;
    hostapi::tFn slots[N];
  };

  Table<hostapi::kRootSlotCount> m_Root{};
  Table<hostapi::kSysSlotCount> m_Sys{};
};

}  // namespace ndtest::alloc

// Point-to-point links for tests: a tun device inside a test's namespace.
//
// Ownership: a HeldTun holds the device's file descriptor, which is what
// gives the device its carrier (a tun without a process behind it has none);
// closing it, in the destructor, removes the device.
#pragma once

#include <string>

#include "support/netns.h"

namespace ndtest {

class HeldTun {
 public:
  // Creates tun device `name` inside `ns`; a failure is a fatal test failure.
  HeldTun(const NetNamespace& ns, const std::string& name);
  ~HeldTun();
  HeldTun(const HeldTun&) = delete;
  HeldTun& operator=(const HeldTun&) = delete;

 private:
  int m_fd = -1;
};

// Gives `device` (inside `ns`) `address` with `peer` on the other end and
// sets it up: with a HeldTun behind it, a running point-to-point link.
void BringUpPointToPoint(const NetNamespace& ns, const std::string& device, const char* address,
                         const char* peer);

}  // namespace ndtest

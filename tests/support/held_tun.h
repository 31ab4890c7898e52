// Links of any kind for tests: a tun device (point-to-point) or a tap device
// (broadcast, Ethernet-like) inside a test's namespace, of the hardware type
// the test names.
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
  enum class Mode { kTun, kTap };
  // The device's own hardware type (none for tun, Ethernet for tap).
  static constexpr int kOwnType = -1;

  // Creates device `name` inside `ns`, of hardware type `hardwareType`
  // (an ARPHRD_ value, set while the device is still down); a failure is a
  // fatal test failure.
  HeldTun(const NetNamespace& ns, const std::string& name, Mode mode = Mode::kTun,
          int hardwareType = kOwnType);
  ~HeldTun();
  HeldTun(const HeldTun&) = delete;
  HeldTun& operator=(const HeldTun&) = delete;

 private:
  int m_nFd = -1;
};

// Gives `device` (inside `ns`) `address` with `peer` on the other end and
// sets it up: with a HeldTun behind it, a running point-to-point link.
void BringUpPointToPoint(const NetNamespace& ns, const std::string& device, const char* address,
                         const char* peer);

}  // namespace ndtest

/*
 * Makes a tun or tap device in a test's namespace and keeps it alive through one descriptor; the
 * constructor opens, names and types it, and BringUpPointToPoint then addresses it and sets it up.
 */
#include "support/held_tun.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace ndtest {

HeldTun::HeldTun(const NetNamespace& ns, const std::string& name, Mode mode, int hardwareType) {
  // The device is created in the namespace of the thread that asks.
  ns.RunInside([&] {
    m_nFd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    // A failed ASSERT returns only from this lambda, so the object still exists, with whatever
    // descriptor it got.
    ASSERT_GE(m_nFd, 0) << std::strerror(errno);
    ifreq request{};
    request.ifr_flags = static_cast<short>((mode == Mode::kTap ? IFF_TAP : IFF_TUN) | IFF_NO_PI);
    // Copying at most IFNAMSIZ - 1 characters into the zeroed request keeps the name terminated.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    ASSERT_EQ(0, ioctl(m_nFd, TUNSETIFF, &request)) << std::strerror(errno);
    if (hardwareType != kOwnType) {
      ASSERT_EQ(0, ioctl(m_nFd, TUNSETLINK, static_cast<unsigned long>(hardwareType)))
          << std::strerror(errno);
    }
  });
}

HeldTun::~HeldTun() {
  if (m_nFd >= 0) close(m_nFd);
}

void BringUpPointToPoint(const NetNamespace& ns, const std::string& device, const char* address,
                         const char* peer) {
  ASSERT_TRUE(ns.Ip({"addr", "add", address, "peer", peer, "dev", device}));
  ASSERT_TRUE(ns.SetLinkUp(device, true));
}

}  // namespace ndtest

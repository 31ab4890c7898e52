// The connect bound of the platform's Linux stand-in, into a namespace whose
// packets are dropped.
#include <gtest/gtest.h>

#include <chrono>

#include "support/netns.h"
#include "support/winsock_started.h"
#include "win32/winsock_seams.h"
#include "win32/winsock_sockets.h"

namespace {

using namespace win32;
using Clock = std::chrono::steady_clock;

// A connection attempt into a veth whose far end is down: the SYNs are
// dropped, and the attempt ends by the platform's bound, not Linux's.
TEST(WinsockConnect, GivesUpAfterTheBoundWithWsaETimedOut) {
  NDTEST_SKIP_UNLESS_ROOT();
  ndtest::NetNamespace ns;
  ASSERT_TRUE(ns.AddBlackHole("10.205.0.1/24", "10.205.0.9"));
  ns.RunInside([] {
    ndtest::WinsockStarted winsock;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    const auto start = Clock::now();
    sockaddr_in dropped{};
    dropped.sin_family = AF_INET;
    dropped.sin_port = 80 << 8;  // network order
    dropped.sin_addr.S_un.S_un_b = {10, 205, 0, 9};
    EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&dropped), sizeof dropped), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    const auto elapsed = Clock::now() - start;
    const auto bound = std::chrono::milliseconds(test::kConnectTimeLimitMs);
    EXPECT_GE(elapsed, bound - std::chrono::seconds(1));
    EXPECT_LT(elapsed, bound + std::chrono::seconds(15));
    EXPECT_EQ(closesocket(s), 0);
  });
  EXPECT_EQ(test::OpenSocketCount(), 0);
}

}  // namespace

// ICMP echo for real: CPing and the platform's IcmpSendEcho between two
// network namespaces joined by a veth pair, on loopback, and towards
// addresses that have no route or whose packets are dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "ping/cping.h"
#include "support/netns.h"
#include "win32/test_seams.h"
#include "win32/winsock_seams.h"

namespace {

using namespace win32;

sockaddr_in Address(BYTE a, BYTE b, BYTE c, BYTE d) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.S_un.S_un_b = {a, b, c, d};
  return address;
}

// 10.203.1.1 lives in `far`; the test's thread runs in `near`, at 10.203.1.2.
// Black hole: `near` also has 10.203.2.1/24 on a veth whose other end stays
// down in the root namespace, so nothing sent there comes back; 10.203.2.9 has
// a permanent neighbour entry (no address resolution either), 10.203.2.8 none.
const sockaddr_in kFar = Address(10, 203, 1, 1);
const sockaddr_in kBlackHoled = Address(10, 203, 2, 9);
const sockaddr_in kUnresolved = Address(10, 203, 2, 8);
const sockaddr_in kNoRoute = Address(10, 204, 0, 1);
// `far` also routes for `near`: 10.203.9.0/24 through an unreachable route
// (it answers "host unreachable") and 10.203.8.0/24 through a prohibit route
// ("administratively prohibited").
const sockaddr_in kRouterUnreachable = Address(10, 203, 9, 5);
const sockaddr_in kRouterProhibited = Address(10, 203, 8, 5);

// Allows ICMP datagram sockets to group 0 in the calling thread's namespace.
void AllowPingSockets() {
  std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 0\n";
}

class PingNetnsTest : public ::testing::TestWithParam<test::IcmpSocketKind> {
 protected:
  void SetUp() override {
    NDTEST_SKIP_UNLESS_ROOT();
    m_pFar = std::make_unique<ndtest::NetNamespace>();
    m_pNear = std::make_unique<ndtest::NetNamespace>();
    const ndtest::VethPair link = m_pFar->AddVeth();
    ASSERT_EQ(ndtest::RunProgram({"ip", "link", "set", link.outer, "netns", m_pNear->name()}), 0);
    ASSERT_TRUE(m_pFar->AddAddress(link.inner, "10.203.1.1/24"));
    ASSERT_TRUE(m_pFar->SetLinkUp(link.inner, true));
    ASSERT_TRUE(m_pNear->AddAddress(link.outer, "10.203.1.2/24"));
    ASSERT_TRUE(m_pNear->SetLinkUp(link.outer, true));
    ASSERT_TRUE(m_pNear->AddBlackHole("10.203.2.1/24", "10.203.2.9"));
    // A router rate-limits its ICMP errors; icmp_ratelimit lifts the limit of
    // the namespace. The routes' own limit (five at once for one peer, then one
    // a second) is the machine's, and stays.
    ASSERT_EQ(ndtest::RunProgram({"ip", "netns", "exec", m_pFar->name(), "sysctl", "-qw",
                                  "net.ipv4.ip_forward=1", "net.ipv4.icmp_ratelimit=0"}),
              0);
    ASSERT_TRUE(m_pFar->Ip({"route", "add", "unreachable", "10.203.9.0/24"}));
    ASSERT_TRUE(m_pFar->Ip({"route", "add", "prohibit", "10.203.8.0/24"}));
    ASSERT_TRUE(m_pNear->Ip({"route", "add", "10.203.8.0/23", "via", "10.203.1.1"}));
    m_SocketKind.emplace(GetParam());
  }

  // Runs fn inside `near`, where ICMP datagram sockets are allowed.
  void Near(const std::function<void()>& fn) {
    m_pNear->RunInside([&] {
      AllowPingSockets();
      fn();
    });
  }

  std::unique_ptr<ndtest::NetNamespace> m_pFar, m_pNear;
  std::optional<test::IcmpSocketKindScope> m_SocketKind;
};

// Calls the built-in IcmpSendEcho once; answers its result and last error.
struct EchoOutcome {
  DWORD replies;
  DWORD lastError;
  ICMP_ECHO_REPLY head;
  std::string data;
};
EchoOutcome SendEcho(const sockaddr_in& to, DWORD timeout, DWORD replySize = 64) {
  HMODULE library = LoadLibraryA("iphlpapi.dll");
  auto create = reinterpret_cast<IcmpCreateFileFn>(GetProcAddress(library, "IcmpCreateFile"));
  auto send = reinterpret_cast<IcmpSendEchoFn>(GetProcAddress(library, "IcmpSendEcho"));
  auto close = reinterpret_cast<IcmpCloseHandleFn>(GetProcAddress(library, "IcmpCloseHandle"));
  EchoOutcome outcome{};
  HANDLE icmp = create();
  EXPECT_NE(icmp, INVALID_HANDLE_VALUE) << GetLastError();
  char request[] = "echo me";
  alignas(ICMP_ECHO_REPLY) unsigned char reply[256] = {};
  outcome.replies = send(icmp, to.sin_addr.S_un.S_addr, request, sizeof request, nullptr, reply,
                         replySize, timeout);
  outcome.lastError = GetLastError();
  std::memcpy(&outcome.head, reply, sizeof outcome.head);
  if (outcome.replies != 0) {
    outcome.data.assign(static_cast<const char*>(outcome.head.Data), outcome.head.DataSize);
  }
  EXPECT_TRUE(close(icmp));
  FreeLibrary(library);
  EXPECT_EQ(test::OpenIcmpHandleCount(), 0);
  return outcome;
}

TEST_P(PingNetnsTest, AnEchoOverVethSucceedsThroughTheLibraryAndTheRawSocket) {
  Near([] {
    CPing ping;
    EXPECT_EQ(ping.Ping(&kFar, 1000), CPing::ePingOk);
    EXPECT_EQ(ping.PingByRawSocket(&kFar, 1000), CPing::ePingOk);
    EXPECT_EQ(test::OpenSocketCount(), 0);
  });
}

TEST_P(PingNetnsTest, TheReplyIsWrittenAfterItsHead) {
  Near([] {
    const EchoOutcome outcome = SendEcho(kFar, 1000);
    ASSERT_EQ(outcome.replies, 1u) << outcome.lastError;
    EXPECT_EQ(outcome.head.Address, kFar.sin_addr.S_un.S_addr);
    EXPECT_EQ(outcome.head.Status, IP_SUCCESS);
    EXPECT_LT(outcome.head.RoundTripTime, 1000u);
    EXPECT_EQ(outcome.data, std::string("echo me", 8));
  });
}

TEST_P(PingNetnsTest, AReplyBufferWithoutRoomForTheDataSendsNothing) {
  Near([] {
    const EchoOutcome outcome = SendEcho(kFar, 1000, sizeof(ICMP_ECHO_REPLY) + 7);
    EXPECT_EQ(outcome.replies, 0u);
    EXPECT_EQ(outcome.lastError, IP_BUF_TOO_SMALL);
  });
}

TEST_P(PingNetnsTest, ADroppedEchoTimesOutOnBothPaths) {
  Near([] {
    const auto start = std::chrono::steady_clock::now();
    const EchoOutcome outcome = SendEcho(kBlackHoled, 300);
    EXPECT_EQ(outcome.replies, 0u);
    EXPECT_EQ(outcome.lastError, IP_REQ_TIMED_OUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    CPing ping;
    EXPECT_EQ(ping.Ping(&kBlackHoled, 300), CPing::ePingTimeout);
    EXPECT_EQ(ping.PingByRawSocket(&kBlackHoled, 300), CPing::ePingTimeout);
    EXPECT_EQ(test::OpenSocketCount(), 0);
  });
}

TEST_P(PingNetnsTest, NoRouteIsATimeOutOfTheLibraryAndAFailureOfTheRawSocket) {
  Near([] {
    EXPECT_EQ(SendEcho(kNoRoute, 1000).lastError, IP_DEST_NET_UNREACHABLE);
    CPing ping;
    EXPECT_EQ(ping.Ping(&kNoRoute, 1000), CPing::ePingTimeout);
    // sendto fails at once with WSAENETUNREACH, which is not a time-out.
    EXPECT_EQ(ping.PingByRawSocket(&kNoRoute, 1000), CPing::ePingFailed);
  });
}

// A router's ICMP error about the request is one reply whose status names
// it, from the router, with no data, as Windows answers it; CPing takes it
// for what it is, not for an echo. The raw socket reads the error as a
// datagram that is no echo reply. (Wine's IcmpSendEcho passes such an error
// over and times out: no reply, IP_REQ_TIMED_OUT, seen with Wine 8 in a
// namespace like this one.)
TEST_P(PingNetnsTest, ARoutersUnreachableIsAReplyWithThatStatusAndNoEcho) {
  Near([] {
    for (const sockaddr_in& to : {kRouterUnreachable, kRouterProhibited}) {
      const EchoOutcome outcome = SendEcho(to, 1000);
      ASSERT_EQ(outcome.replies, 1u) << outcome.lastError;
      EXPECT_EQ(outcome.head.Status, IP_DEST_HOST_UNREACHABLE);
      EXPECT_EQ(outcome.head.Address, kFar.sin_addr.S_un.S_addr);
      EXPECT_EQ(outcome.data, "");
      CPing ping;
      EXPECT_EQ(ping.Ping(&to, 1000), CPing::ePingTimeout);
    }
    // Four errors so far; this fifth is the last of the router's burst for
    // one peer (a sixth would wait for the second that refills it).
    CPing ping;
    EXPECT_EQ(ping.PingByRawSocket(&kRouterUnreachable, 1000), CPing::ePingFailed);
    EXPECT_EQ(test::OpenSocketCount(), 0);
  });
}

// Address resolution gives up after about three seconds; the system then
// reports the host unreachable with an ICMP error of its own, which is a
// reply from this side's own address.
TEST_P(PingNetnsTest, AnUnresolvableNeighbourIsReportedHostUnreachable) {
  Near([] {
    const EchoOutcome outcome = SendEcho(kUnresolved, 10000);
    ASSERT_EQ(outcome.replies, 1u) << outcome.lastError;
    EXPECT_EQ(outcome.head.Status, IP_DEST_HOST_UNREACHABLE);
    const sockaddr_in own = Address(10, 203, 2, 1);
    EXPECT_EQ(outcome.head.Address, own.sin_addr.S_un.S_addr);
  });
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, PingNetnsTest,
                         ::testing::Values(test::IcmpSocketKind::Automatic,
                                           test::IcmpSocketKind::Datagram),
                         [](const auto& info) {
                           return info.param == test::IcmpSocketKind::Automatic ? "Raw"
                                                                                : "Datagram";
                         });

// On loopback the library path succeeds; the raw socket reads its own
// request back before the reply and so fails, by design.
TEST(PingLoopback, TheLibraryPathSucceedsAndTheRawPathReadsItsOwnRequest) {
  NDTEST_SKIP_UNLESS_ROOT();
  const sockaddr_in loopback = Address(127, 0, 0, 1);
  CPing ping;
  EXPECT_EQ(ping.Ping(&loopback, 1000), CPing::ePingOk);
  EXPECT_EQ(ping.PingByRawSocket(&loopback, 1000), CPing::ePingFailed);
  EXPECT_EQ(test::OpenSocketCount(), 0);
  EXPECT_EQ(test::OpenIcmpHandleCount(), 0);
}

TEST(PingIcmpHandles, AreCheckedAndCounted) {
  HMODULE library = LoadLibraryA("icmp.dll");
  auto create = reinterpret_cast<IcmpCreateFileFn>(GetProcAddress(library, "IcmpCreateFile"));
  auto send = reinterpret_cast<IcmpSendEchoFn>(GetProcAddress(library, "IcmpSendEcho"));
  auto close = reinterpret_cast<IcmpCloseHandleFn>(GetProcAddress(library, "IcmpCloseHandle"));
  char reply[64];
  EXPECT_EQ(send(reinterpret_cast<HANDLE>(0x1234), 0x0100007F, nullptr, 0, nullptr, reply,
                 sizeof reply, 10),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(close(reinterpret_cast<HANDLE>(0x1234)));
  HANDLE icmp = create();
  if (icmp == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no ICMP socket allowed: not root";
  EXPECT_EQ(test::OpenIcmpHandleCount(), 1);
  UCHAR optionBytes[4] = {1, 1, 1, 0};  // no-operation options
  IP_OPTION_INFORMATION options{};
  options.OptionsSize = sizeof optionBytes;
  options.OptionsData = optionBytes;
  EXPECT_EQ(send(icmp, 0x0100007F, nullptr, 0, &options, reply, sizeof reply, 10), 0u);
  EXPECT_EQ(GetLastError(), IP_BAD_OPTION);
  EXPECT_TRUE(close(icmp));
  EXPECT_FALSE(close(icmp));
  EXPECT_EQ(test::OpenIcmpHandleCount(), 0);
  FreeLibrary(library);
}

}  // namespace

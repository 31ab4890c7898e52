// The connection-state libraries ("wininet.dll", "sensapi.dll",
// "rasapi32.dll") on real links: each test makes a network namespace, shapes
// its links with `ip`, and asks the libraries from a thread inside it.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/held_tun.h"
#include "support/netns.h"
#include "win32/ras.h"
#include "win32/sensapi.h"
#include "win32/wininet.h"

namespace {

using namespace win32;

struct ConnectionAnswer {
  BOOL connected = -1;
  DWORD flags = 0xDEADBEEF;
  BOOL alive = -1;
  DWORD aliveFlags = 0xDEADBEEF;
};

// What a probe pass would see, asked from inside `ns`.
ConnectionAnswer AskInside(const ndtest::NetNamespace& ns) {
  ConnectionAnswer answer;
  ns.RunInside([&] {
    answer.connected = InternetGetConnectedState(&answer.flags, 0);
    answer.alive = IsNetworkAlive(&answer.aliveFlags);
  });
  return answer;
}

std::vector<RASCONNA> EnumInside(const ndtest::NetNamespace& ns, DWORD* result) {
  std::vector<RASCONNA> entries(16);
  ns.RunInside([&] {
    entries[0].dwSize = sizeof(RASCONNA);
    DWORD cb = static_cast<DWORD>(entries.size() * sizeof(RASCONNA));
    DWORD count = 0;
    *result = RasEnumConnectionsA(entries.data(), &cb, &count);
    entries.resize(*result == ERROR_SUCCESS ? count : 0);
  });
  return entries;
}

RASCONNSTATE StatusInside(const ndtest::NetNamespace& ns, HRASCONN connection) {
  RASCONNSTATE state = 0;
  ns.RunInside([&] {
    RASCONNSTATUSA status{};
    status.dwSize = sizeof status;
    ASSERT_EQ(ERROR_SUCCESS, RasGetConnectStatusA(connection, &status));
    state = status.rasconnstate;
  });
  return state;
}

// A proxy in the environment of a developer's shell must not change the bits
// these tests expect; one test sets it on purpose.
class LinkStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NDTEST_SKIP_UNLESS_ROOT();
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
    m_pNs = std::make_unique<ndtest::NetNamespace>();
  }
  std::unique_ptr<ndtest::NetNamespace> m_pNs;
  // Valid after SetUp, which skips the test when not root.
  const ndtest::NetNamespace& ns() const { return *m_pNs; }
};

// Both ends of a veth pair inside the namespace: the machine's own namespace
// sees nothing of it.
void AddVethInside(const ndtest::NetNamespace& ns) {
  ASSERT_TRUE(ns.Ip({"link", "add", "ndlan0", "type", "veth", "peer", "name", "ndlan1"}));
}

TEST_F(LinkStateTest, OnlyLoopbackIsNoConnection) {
  ConnectionAnswer answer = AskInside(ns());
  EXPECT_EQ(FALSE, answer.connected);
  EXPECT_EQ(0u, answer.flags & (INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_MODEM |
                                INTERNET_CONNECTION_CONFIGURED));
  EXPECT_EQ(FALSE, answer.alive);
  EXPECT_EQ(0u, answer.aliveFlags);
  DWORD result = 0;
  EXPECT_TRUE(EnumInside(ns(), &result).empty());
  EXPECT_EQ(ERROR_SUCCESS, result);
}

TEST_F(LinkStateTest, VethUpWithAddressIsLanAndDownIsNot) {
  ASSERT_NO_FATAL_FAILURE(AddVethInside(ns()));
  ASSERT_TRUE(ns().AddAddress("ndlan0", "10.77.0.1/24"));
  ASSERT_TRUE(ns().SetLinkUp("ndlan0", true));
  ASSERT_TRUE(ns().SetLinkUp("ndlan1", true));
  ASSERT_TRUE(ns().WaitForCarrier("ndlan0", true));

  ConnectionAnswer up = AskInside(ns());
  EXPECT_EQ(TRUE, up.connected);
  EXPECT_EQ(INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_CONFIGURED | INTERNET_RAS_INSTALLED,
            up.flags);
  EXPECT_EQ(TRUE, up.alive);
  EXPECT_EQ(NETWORK_ALIVE_LAN, up.aliveFlags);

  ASSERT_TRUE(ns().SetLinkUp("ndlan0", false));
  ASSERT_TRUE(ns().WaitForCarrier("ndlan0", false));
  ConnectionAnswer down = AskInside(ns());
  EXPECT_EQ(FALSE, down.connected);
  EXPECT_EQ(INTERNET_CONNECTION_CONFIGURED | INTERNET_RAS_INSTALLED, down.flags);
  EXPECT_EQ(FALSE, down.alive);
  EXPECT_EQ(0u, down.aliveFlags);

  ASSERT_TRUE(ns().SetLinkUp("ndlan0", true));
  ASSERT_TRUE(ns().WaitForCarrier("ndlan0", true));
  EXPECT_EQ(TRUE, AskInside(ns()).connected);
}

// One end up is not enough: without its peer a veth has no carrier.
TEST_F(LinkStateTest, VethWithoutCarrierIsNoConnection) {
  ASSERT_NO_FATAL_FAILURE(AddVethInside(ns()));
  ASSERT_TRUE(ns().AddAddress("ndlan0", "10.77.0.1/24"));
  ASSERT_TRUE(ns().SetLinkUp("ndlan0", true));
  ConnectionAnswer answer = AskInside(ns());
  EXPECT_EQ(FALSE, answer.connected);
  EXPECT_EQ(0u, answer.flags & INTERNET_CONNECTION_LAN);
}

// A running LAN link that has no IPv4 address yet: not connected, but the
// kind of link found is reported.
TEST_F(LinkStateTest, RunningLanWithoutAddressKeepsTheLanBit) {
  ASSERT_NO_FATAL_FAILURE(AddVethInside(ns()));
  ASSERT_TRUE(ns().SetLinkUp("ndlan0", true));
  ASSERT_TRUE(ns().SetLinkUp("ndlan1", true));
  ASSERT_TRUE(ns().WaitForCarrier("ndlan0", true));
  ConnectionAnswer answer = AskInside(ns());
  EXPECT_EQ(FALSE, answer.connected);
  EXPECT_EQ(INTERNET_CONNECTION_LAN | INTERNET_RAS_INSTALLED, answer.flags);
  EXPECT_EQ(FALSE, answer.alive);
  EXPECT_EQ(0u, answer.aliveFlags);
}

TEST_F(LinkStateTest, ProxyInTheEnvironmentSetsTheProxyBitWhileConnected) {
  ASSERT_NO_FATAL_FAILURE(AddVethInside(ns()));
  ASSERT_TRUE(ns().AddAddress("ndlan0", "10.77.0.1/24"));
  ASSERT_TRUE(ns().SetLinkUp("ndlan0", true));
  ASSERT_TRUE(ns().SetLinkUp("ndlan1", true));
  ASSERT_TRUE(ns().WaitForCarrier("ndlan0", true));
  setenv("https_proxy", "http://127.0.0.1:3128", 1);
  EXPECT_NE(0u, AskInside(ns()).flags & INTERNET_CONNECTION_PROXY);
  ASSERT_TRUE(ns().SetLinkUp("ndlan0", false));
  ASSERT_TRUE(ns().WaitForCarrier("ndlan0", false));
  EXPECT_EQ(0u, AskInside(ns()).flags & INTERNET_CONNECTION_PROXY);
}

// ---- Point-to-point links: modem connections and RAS connections ----------------

using ndtest::BringUpPointToPoint;
using ndtest::HeldTun;

TEST_F(LinkStateTest, RunningTunIsAModemAndOneConnectedRasConnection) {
  HeldTun tun(ns(), "ndppp0");
  ASSERT_NO_FATAL_FAILURE(BringUpPointToPoint(ns(), "ndppp0", "10.79.0.1", "10.79.0.2"));
  ConnectionAnswer answer = AskInside(ns());
  EXPECT_EQ(TRUE, answer.connected);
  EXPECT_EQ(INTERNET_CONNECTION_MODEM | INTERNET_CONNECTION_CONFIGURED | INTERNET_RAS_INSTALLED,
            answer.flags);
  EXPECT_EQ(TRUE, answer.alive);
  EXPECT_EQ(NETWORK_ALIVE_WAN, answer.aliveFlags);

  DWORD result = 0;
  std::vector<RASCONNA> entries = EnumInside(ns(), &result);
  ASSERT_EQ(ERROR_SUCCESS, result);
  ASSERT_EQ(1u, entries.size());
  EXPECT_STREQ("ndppp0", entries[0].szEntryName);
  EXPECT_STREQ("ndppp0", entries[0].szDeviceName);
  EXPECT_STREQ("vpn", entries[0].szDeviceType);
  EXPECT_EQ(sizeof(RASCONNA), entries[0].dwSize);
  EXPECT_EQ(RASCS_Connected, StatusInside(ns(), entries[0].hrasconn));
}

// A tun set down, and a tun that is up but has no process behind it (no
// carrier): both are connections, neither is connected nor a modem.
TEST_F(LinkStateTest, TunDownOrWithoutCarrierIsADisconnectedConnection) {
  HeldTun held(ns(), "ndppp0");
  ASSERT_NO_FATAL_FAILURE(BringUpPointToPoint(ns(), "ndppp0", "10.79.0.1", "10.79.0.2"));
  ASSERT_TRUE(ns().SetLinkUp("ndppp0", false));
  ASSERT_TRUE(ns().Ip({"tuntap", "add", "dev", "ndppp1", "mode", "tun"}));
  ASSERT_NO_FATAL_FAILURE(BringUpPointToPoint(ns(), "ndppp1", "10.79.1.1", "10.79.1.2"));

  ConnectionAnswer answer = AskInside(ns());
  EXPECT_EQ(FALSE, answer.connected);
  EXPECT_EQ(0u, answer.flags & INTERNET_CONNECTION_MODEM);
  EXPECT_EQ(0u, answer.aliveFlags);

  DWORD result = 0;
  std::vector<RASCONNA> entries = EnumInside(ns(), &result);
  ASSERT_EQ(2u, entries.size());
  for (const RASCONNA& entry : entries) {
    EXPECT_EQ(RASCS_Disconnected, StatusInside(ns(), entry.hrasconn)) << entry.szEntryName;
  }
}

// ---- Kinds of link ----------------------------------------------------------------

// Hardware types a tun or tap device can take (linux/if_arp.h).
constexpr int kArpPpp = 512;
constexpr int kArpIpip = 768;  // ARPHRD_TUNNEL
constexpr int kArpGre = 778;   // ARPHRD_IPGRE
constexpr int kArpNone = 0xFFFE;

struct LinkKindCase {
  const char* name;
  HeldTun::Mode mode;
  int hardwareType;
  bool withAddress;
  DWORD kindBits;  // of INTERNET_CONNECTION_LAN and INTERNET_CONNECTION_MODEM
};

void PrintTo(const LinkKindCase& c, std::ostream* os) { *os << c.name; }

class LinkKind : public LinkStateTest, public ::testing::WithParamInterface<LinkKindCase> {};

// A running link of each kind: point-to-point links are the dial-up stand-in,
// every other running link with an IPv4 address is a LAN whatever its
// hardware type, so that the Internet sweep runs over it.
TEST_P(LinkKind, RunningLinkCountsAsLanOrModemByItsKind) {
  const LinkKindCase& c = GetParam();
  HeldTun link(ns(), "ndkind0", c.mode, c.hardwareType);
  if (c.withAddress) {
    if (c.mode == HeldTun::Mode::kTun) {
      ASSERT_TRUE(ns().Ip({"addr", "add", "10.81.0.1", "peer", "10.81.0.2", "dev", "ndkind0"}));
    } else {
      ASSERT_TRUE(ns().AddAddress("ndkind0", "10.81.0.1/24"));
    }
  }
  ASSERT_TRUE(ns().SetLinkUp("ndkind0", true));
  ASSERT_TRUE(ns().WaitForCarrier("ndkind0", true));

  ConnectionAnswer answer = AskInside(ns());
  EXPECT_EQ(c.withAddress ? TRUE : FALSE, answer.connected);
  EXPECT_EQ(c.kindBits, answer.flags & (INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_MODEM));
  const DWORD alive = !c.withAddress                            ? 0
                      : c.kindBits == INTERNET_CONNECTION_LAN ? NETWORK_ALIVE_LAN
                                                                : NETWORK_ALIVE_WAN;
  EXPECT_EQ(alive, answer.aliveFlags);
}

const LinkKindCase kLinkKindCases[] = {
    {"EthernetTap", HeldTun::Mode::kTap, HeldTun::kOwnType, true, INTERNET_CONNECTION_LAN},
    {"GreTypedTap", HeldTun::Mode::kTap, kArpGre, true, INTERNET_CONNECTION_LAN},
    {"IpipTypedTap", HeldTun::Mode::kTap, kArpIpip, true, INTERNET_CONNECTION_LAN},
    {"UntypedTap", HeldTun::Mode::kTap, kArpNone, true, INTERNET_CONNECTION_LAN},
    {"GreTypedTapWithoutAddress", HeldTun::Mode::kTap, kArpGre, false, 0},
    {"Tun", HeldTun::Mode::kTun, HeldTun::kOwnType, true, INTERNET_CONNECTION_MODEM},
    {"PppTypedTun", HeldTun::Mode::kTun, kArpPpp, true, INTERNET_CONNECTION_MODEM},
};

INSTANTIATE_TEST_SUITE_P(Kinds, LinkKind, ::testing::ValuesIn(kLinkKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The handle of a link that is gone names nothing.
TEST_F(LinkStateTest, StatusOfAHandleThatNamesNoLinkIsInvalidHandle) {
  auto tun = std::make_unique<HeldTun>(ns(), "ndppp0");
  DWORD result = 0;
  std::vector<RASCONNA> entries = EnumInside(ns(), &result);
  ASSERT_EQ(1u, entries.size());
  tun.reset();  // closing the last descriptor removes the device
  ns().RunInside([&] {
    RASCONNSTATUSA status{};
    status.dwSize = sizeof status;
    EXPECT_EQ(ERROR_INVALID_HANDLE, RasGetConnectStatusA(entries[0].hrasconn, &status));
  });
}

TEST_F(LinkStateTest, MoreConnectionsThanTheBufferHoldsAsksForTheSizeNeeded) {
  HeldTun tun0(ns(), "ndppp0"), tun1(ns(), "ndppp1"), tun2(ns(), "ndppp2");
  ns().RunInside([] {
    std::vector<RASCONNA> entries(3);
    entries[0].dwSize = sizeof(RASCONNA);
    DWORD cb = 2 * sizeof(RASCONNA);
    DWORD count = 0;
    EXPECT_EQ(ERROR_BUFFER_TOO_SMALL, RasEnumConnectionsA(entries.data(), &cb, &count));
    EXPECT_EQ(3 * sizeof(RASCONNA), cb);
    EXPECT_EQ(3u, count);

    DWORD sizeOnly = 0;
    EXPECT_EQ(ERROR_BUFFER_TOO_SMALL, RasEnumConnectionsA(nullptr, &sizeOnly, &count));
    EXPECT_EQ(3 * sizeof(RASCONNA), sizeOnly);

    EXPECT_EQ(ERROR_SUCCESS, RasEnumConnectionsA(entries.data(), &cb, &count));
    ASSERT_EQ(3u, count);
    std::vector<std::string> names;
    for (const RASCONNA& entry : entries) names.push_back(entry.szEntryName);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"ndppp0", "ndppp1", "ndppp2"}), names);
  });
}

}  // namespace

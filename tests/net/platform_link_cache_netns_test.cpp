// The links and addresses that the connection functions and GetIpAddrTable
// answer from are kept per thread between calls: these tests prove that a
// kept answer is never older than a change the kernel has notified, and that
// a thread that moves to another namespace gets that namespace's answer.
// Each test makes its namespaces and asks from one thread that stays alive
// between its calls, so that the second call can reuse what the first kept.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/netns.h"
#include "win32/iphlpapi.h"
#include "win32/wininet.h"

namespace {

using namespace win32;

// Numeric IPv4 address in network byte order, as a row holds it.
DWORD Ip(BYTE a, BYTE b, BYTE c, BYTE d) {
  const BYTE bytes[4] = {a, b, c, d};
  DWORD address;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

// The built-in library stays loaded for the process: each case is a process.
std::vector<MIB_IPADDRROW> Rows() {
  static const auto get = reinterpret_cast<GetIpAddrTableFn>(
      GetProcAddress(LoadLibraryA("iphlpapi.dll"), "GetIpAddrTable"));
  DWORD size = 0;
  if (get(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return {};
  std::vector<BYTE> buffer(size);
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
  if (get(table, &size, FALSE) != ERROR_SUCCESS) return {};
  return std::vector<MIB_IPADDRROW>(table->table, table->table + table->dwNumEntries);
}

const MIB_IPADDRROW* Find(const std::vector<MIB_IPADDRROW>& rows, DWORD address) {
  auto it = std::find_if(rows.begin(), rows.end(),
                         [address](const MIB_IPADDRROW& row) { return row.dwAddr == address; });
  return it == rows.end() ? nullptr : &*it;
}

bool Connected() {
  DWORD flags = 0;
  return InternetGetConnectedState(&flags, 0) == TRUE;
}

// Every change here is notified by the kernel before `ip` returns (a
// carrier that comes back is not: the kernel reports it a moment later, so
// the loop waits for it before it asks). Each round asks before the change,
// so the thread keeps the old answer, and at once after it.
TEST(LinkCacheNetns, AnAnswerIsNeverOlderThanTheChangeJustMade) {
  NDTEST_SKIP_UNLESS_ROOT();
  ndtest::NetNamespace ns;
  ASSERT_TRUE(ns.Ip({"link", "add", "ndc0", "type", "veth", "peer", "name", "ndc1"}));
  ASSERT_TRUE(ns.SetLinkUp("ndc1", true));
  const DWORD address = Ip(10, 81, 0, 1);
  ns.RunInside([&] {
    ASSERT_TRUE(ns.SetLinkUp("ndc0", true));
    ASSERT_TRUE(ns.WaitForCarrier("ndc0", true));
    for (int round = 0; round < 15; ++round) {
      SCOPED_TRACE(round);
      EXPECT_EQ(Find(Rows(), address), nullptr);
      ASSERT_TRUE(ns.AddAddress("ndc0", "10.81.0.1/24"));
      const MIB_IPADDRROW* added = Find(Rows(), address);
      ASSERT_NE(added, nullptr) << "address added";

      ASSERT_TRUE(ns.SetLinkUp("ndc0", false));
      EXPECT_FALSE(Connected()) << "link down";
      const std::vector<MIB_IPADDRROW> down = Rows();
      ASSERT_NE(Find(down, address), nullptr);
      EXPECT_NE(Find(down, address)->wType & MIB_IPADDR_DISCONNECTED, 0) << "link down";

      ASSERT_TRUE(ns.SetLinkUp("ndc0", true));
      ASSERT_TRUE(ns.WaitForCarrier("ndc0", true));
      ASSERT_TRUE(ns.RemoveAddress("ndc0", "10.81.0.1/24"));
      EXPECT_EQ(Find(Rows(), address), nullptr) << "address removed";
      EXPECT_FALSE(Connected()) << "address removed";
    }
  });
}

// More notifications than the subscription's queue holds: the kernel drops
// the rest and reports the overflow, after which the whole table is read.
TEST(LinkCacheNetns, AFloodOfChangesThatOverflowsTheQueueIsReadWhole) {
  NDTEST_SKIP_UNLESS_ROOT();
  constexpr int kAddresses = 3000;
  ndtest::NetNamespace ns;
  std::vector<std::string> adds;
  for (int i = 0; i < kAddresses; ++i)
    adds.push_back("address add 10.84." + std::to_string(i / 250) + "." +
                   std::to_string(i % 250 + 1) + "/32 dev lo");
  ns.RunInside([&] {
    const size_t before = Rows().size();
    ASSERT_TRUE(ns.IpBatch(adds));
    EXPECT_EQ(Rows().size(), before + kAddresses);
  });
}

TEST(LinkCacheNetns, AThreadThatMovesGetsTheAnswerOfItsNewNamespace) {
  NDTEST_SKIP_UNLESS_ROOT();
  ndtest::NetNamespace first;
  ndtest::NetNamespace second;
  ASSERT_TRUE(first.AddAddress("lo", "10.82.0.1/8"));
  ASSERT_TRUE(second.AddAddress("lo", "10.83.0.1/8"));
  std::thread mover([&] {
    ASSERT_TRUE(first.EnterOnThisThread());
    std::vector<MIB_IPADDRROW> rows = Rows();
    EXPECT_NE(Find(rows, Ip(10, 82, 0, 1)), nullptr);
    EXPECT_EQ(Find(rows, Ip(10, 83, 0, 1)), nullptr);
    ASSERT_TRUE(second.EnterOnThisThread());
    rows = Rows();
    EXPECT_EQ(Find(rows, Ip(10, 82, 0, 1)), nullptr);
    EXPECT_NE(Find(rows, Ip(10, 83, 0, 1)), nullptr);
    // Changes in the namespace it left are not its own any more.
    ASSERT_TRUE(first.AddAddress("lo", "10.82.0.2/8"));
    EXPECT_EQ(Find(Rows(), Ip(10, 82, 0, 2)), nullptr);
  });
  mover.join();
}

}  // namespace

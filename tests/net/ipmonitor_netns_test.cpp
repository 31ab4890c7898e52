// GetLastIpAddrChange and "iphlpapi.dll" GetIpAddrTable on real addresses:
// each test makes a network namespace with a veth pair, changes its
// addresses and links with `ip`, and asks from threads inside it.
#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <win32/iphlpapi.h>

#include "support/module_fixture.h"
#include "support/netns.h"
#include "support/trace_text.h"

namespace {

using hostapi::tDWORD;
using win32::DWORD;
using win32::MIB_IPADDRROW;

constexpr uint64_t HostTime(uint64_t unixSeconds) {
  return hostapi::kHostTimeAtUnixEpoch + unixSeconds * hostapi::kHostTimeUnitsPerSecond;
}

DWORD Addr(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

// The rows GetIpAddrTable answers on the calling thread.
std::vector<MIB_IPADDRROW> ReadTable(win32::BOOL sort) {
  win32::HMODULE library = win32::LoadLibraryA("iphlpapi.dll");
  auto fn = reinterpret_cast<win32::GetIpAddrTableFn>(
      win32::GetProcAddress(library, "GetIpAddrTable"));
  std::vector<MIB_IPADDRROW> rows;
  if (fn != nullptr) {
    DWORD size = 0;
    EXPECT_EQ(fn(nullptr, &size, sort), win32::ERROR_INSUFFICIENT_BUFFER);
    std::vector<unsigned char> buffer(size + 10 * sizeof(MIB_IPADDRROW));
    size = DWORD(buffer.size());
    auto* table = reinterpret_cast<win32::MIB_IPADDRTABLE*>(buffer.data());
    EXPECT_EQ(fn(table, &size, sort), 0u);
    EXPECT_EQ(size, buffer.size());  // left as it was on success
    rows.resize(table->dwNumEntries);
    std::memcpy(rows.data(), buffer.data() + sizeof(DWORD), rows.size() * sizeof(MIB_IPADDRROW));
  }
  win32::FreeLibrary(library);
  return rows;
}

const MIB_IPADDRROW* Find(const std::vector<MIB_IPADDRROW>& rows, const char* dotted) {
  for (const auto& row : rows) {
    if (row.dwAddr == Addr(dotted)) return &row;
  }
  return nullptr;
}

class IpMonitorNamespace : public ndtest::ModuleTest {
 protected:
  void SetUp() override {
    NDTEST_SKIP_UNLESS_ROOT();
    ndtest::ModuleTest::SetUp();
    LoadModule();
    m_Ns.emplace();
    m_Veth = m_Ns->AddVeth();
    ASSERT_TRUE(m_Ns->SetLinkUp(m_Veth.inner, true));
    ASSERT_TRUE(ndtest::RunProgram({"ip", "link", "set", m_Veth.outer, "up"}) == 0);
  }
  void TearDown() override {
    if (!m_Ns) return;
    ndtest::ModuleTest::TearDown();
    m_Ns.reset();
  }

  // One call of the method from inside the namespace at host time `now`.
  hostapi::tERROR CallInside(void* object, uint64_t unixNow, tDWORD* time) {
    host.SetNow(HostTime(unixNow));
    hostapi::tERROR code = 0;
    m_Ns->RunInside([&] { code = host.GetLastIpAddrChange(object, time); });
    return code;
  }

  std::optional<ndtest::NetNamespace> m_Ns;
  ndtest::VethPair m_Veth;
};

TEST_F(IpMonitorNamespace, RowsDescribeTheAddressesOfTheNamespace) {
  ASSERT_TRUE(m_Ns->AddAddress(m_Veth.inner, "10.77.0.9/24"));
  ASSERT_TRUE(m_Ns->AddAddress(m_Veth.inner, "10.77.0.3/24"));  // secondary in the same subnet
  ASSERT_TRUE(m_Ns->AddAddress(m_Veth.inner, "10.78.0.1/16"));
  ASSERT_TRUE(m_Ns->Ip({"addr", "add", "10.79.0.1/24", "dev", m_Veth.inner, "valid_lft", "300",
                        "preferred_lft", "300"}));
  std::vector<MIB_IPADDRROW> rows, sorted;
  unsigned index = 0;
  m_Ns->RunInside([&] {
    rows = ReadTable(win32::FALSE);
    sorted = ReadTable(win32::TRUE);
    index = if_nametoindex(m_Veth.inner.c_str());
  });
  ASSERT_EQ(rows.size(), 5u);  // with 127.0.0.1
  const MIB_IPADDRROW* primary = Find(rows, "10.77.0.9");
  const MIB_IPADDRROW* secondary = Find(rows, "10.77.0.3");
  const MIB_IPADDRROW* wide = Find(rows, "10.78.0.1");
  const MIB_IPADDRROW* leased = Find(rows, "10.79.0.1");
  const MIB_IPADDRROW* loopback = Find(rows, "127.0.0.1");
  ASSERT_TRUE(primary && secondary && wide && leased && loopback);

  EXPECT_EQ(primary->dwIndex, index);
  EXPECT_EQ(primary->dwMask, Addr("255.255.255.0"));
  EXPECT_EQ(wide->dwMask, Addr("255.255.0.0"));
  EXPECT_EQ(loopback->dwMask, Addr("255.0.0.0"));
  EXPECT_EQ(primary->dwBCastAddr, 1u);
  EXPECT_EQ(loopback->dwBCastAddr, 1u);
  EXPECT_EQ(primary->dwReasmSize, 65535u);
  EXPECT_EQ(primary->unused1, 0);
  EXPECT_EQ(primary->wType, win32::MIB_IPADDR_PRIMARY);
  EXPECT_EQ(secondary->wType, 0);
  EXPECT_EQ(leased->wType, win32::MIB_IPADDR_PRIMARY | win32::MIB_IPADDR_DYNAMIC);

  // Unsorted is the kernel's order (10.77.0.9 was added before 10.77.0.3);
  // sorted is ascending by address.
  EXPECT_LT(primary - rows.data(), secondary - rows.data());
  std::vector<uint32_t> order;
  for (const auto& row : sorted) order.push_back(ntohl(row.dwAddr));
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(sorted.size(), rows.size());
}

TEST_F(IpMonitorNamespace, AddingRemovingAndLinkDownEachCountAsAChange) {
  ASSERT_TRUE(m_Ns->AddAddress(m_Veth.inner, "10.77.0.1/24"));
  void* object = NewObject();
  tDWORD time = 0;
  ASSERT_EQ(CallInside(object, 1000, &time), 0);
  EXPECT_EQ(time, 1000u);
  ASSERT_EQ(CallInside(object, 1500, &time), 0);
  EXPECT_EQ(time, 1000u);  // nothing changed

  ASSERT_TRUE(m_Ns->AddAddress(m_Veth.inner, "10.77.1.1/24"));
  ASSERT_EQ(CallInside(object, 2000, &time), 0);
  EXPECT_EQ(time, 2000u);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kIpCountChanged, 2, 3)), 1);

  ASSERT_TRUE(m_Ns->RemoveAddress(m_Veth.inner, "10.77.1.1/24"));
  ASSERT_EQ(CallInside(object, 3000, &time), 0);
  EXPECT_EQ(time, 3000u);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kIpCountChanged, 3, 2)), 1);

  // The peer going down takes the carrier: same addresses, the disconnected bit.
  ASSERT_EQ(ndtest::RunProgram({"ip", "link", "set", m_Veth.outer, "down"}), 0);
  ASSERT_TRUE(m_Ns->WaitForCarrier(m_Veth.inner, false));
  ASSERT_EQ(CallInside(object, 4000, &time), 0);
  EXPECT_EQ(time, 4000u);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kIpDataChanged)), 1);
  char addrPart[40];
  const std::string entryHead = ndtest::TraceHead(ndtest::trace::kIpTableEntry);
  std::snprintf(addrPart, sizeof addrPart, "%s%08X ", entryHead.c_str(), Addr("10.77.0.1"));
  bool disconnectedDumped = false;
  for (const std::string& text : Texts()) {
    disconnectedDumped |= text.rfind(addrPart, 0) == 0 && text.size() > 9 &&
                          text.compare(text.size() - 9, 9, "type:0008") == 0;
  }
  EXPECT_TRUE(disconnectedDumped);
}

// Within one second every change carries the same date; the host tells each
// from the module's own comparison.
TEST_F(IpMonitorNamespace, TheHostTellsEveryChangeWithinOneSecond) {
  void* object = NewObject();
  host.SetNow(HostTime(1000));
  struct Step {
    const char* change;  // "add", "del" or "" for none
    bool changed;
  };
  const Step steps[] = {{"", true}, {"", false}, {"add", true}, {"del", true}, {"", false}, {"add", true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string("after \"") + step.change + "\"");
    if (*step.change != '\0') {
      ASSERT_TRUE(m_Ns->Ip({"addr", step.change, "10.77.2.1/24", "dev", m_Veth.inner}));
    }
    tDWORD time = 0;
    bool changed = !step.changed;
    hostapi::tERROR code = 0;
    m_Ns->RunInside([&] { code = host.GetLastIpAddrChange(object, &time, &changed); });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(time, 1000u);
    EXPECT_EQ(changed, step.changed);
  }
  // Outside the call nothing is told: the success trace of a call without
  // the flag goes nowhere.
  tDWORD time = 0;
  m_Ns->RunInside([&] { EXPECT_EQ(host.GetLastIpAddrChange(object, &time), 0); });
}

TEST_F(IpMonitorNamespace, TwentyTwoAddressesAreReadThroughAHeapBlock) {
  ASSERT_TRUE(m_Ns->Ip({"addr", "flush", "dev", "lo"}));
  std::vector<std::string> lines;
  for (int i = 1; i <= 22; ++i) {
    lines.push_back("addr add 10.88.0." + std::to_string(i) + "/24 dev " + m_Veth.inner);
  }
  ASSERT_TRUE(m_Ns->IpBatch(lines));
  void* object = NewObject();
  const ndhost::HeapStats before = host.heap().Stats();
  tDWORD time = 0;
  ASSERT_EQ(CallInside(object, 1000, &time), 0);
  EXPECT_EQ(time, 1000u);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kIpFirstQuery, 532, 22)), 1);
  const ndhost::HeapStats after = host.heap().Stats();
  // The temporary block and the kept copy were handed out; only the copy,
  // of the size the system reported, is left.
  EXPECT_EQ(after.allocations - before.allocations, 2u);
  EXPECT_EQ(after.blocksOutstanding - before.blocksOutstanding, 1u);
  EXPECT_EQ(after.bytesOutstanding - before.bytesOutstanding, 532u);

  ASSERT_EQ(CallInside(object, 2000, &time), 0);
  EXPECT_EQ(time, 1000u);
  EXPECT_EQ(host.heap().Stats().blocksOutstanding, after.blocksOutstanding);
}

// Client threads ask at once while the addresses change under them: every
// answer is a time that some call stored, and ThreadSanitizer sees no race.
TEST_F(IpMonitorNamespace, ConcurrentCallersAnswerStoredTimes) {
  ASSERT_TRUE(m_Ns->AddAddress(m_Veth.inner, "10.77.0.1/24"));
  void* object = NewObject();
  constexpr int kClients = 4;
  constexpr int kMinCallsEach = 50;
  constexpr int kChanges = 20;

  // Clients keep asking until every change is made, so that their calls
  // overlap the changes and the last ones see the final table.
  std::atomic<bool> changesDone{false};
  std::mutex answersMutex;
  std::vector<tDWORD> answers;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      m_Ns->RunInside([&] {
        for (int i = 0; i < kMinCallsEach || !changesDone.load(); ++i) {
          tDWORD time = 0;
          if (host.GetLastIpAddrChange(object, &time) < 0) ++failures;
          std::lock_guard<std::mutex> lock(answersMutex);
          answers.push_back(time);
        }
      });
    });
  }
  for (int i = 0; i < kChanges; ++i) {
    host.SetNow(HostTime(5000 + uint64_t(i)));
    const std::string added = "10.77.2." + std::to_string(i + 1) + "/24";
    const std::string removed = "10.77.2." + std::to_string(i) + "/24";
    EXPECT_TRUE(i % 2 == 0 ? m_Ns->AddAddress(m_Veth.inner, added)
                           : m_Ns->RemoveAddress(m_Veth.inner, removed));
  }
  changesDone = true;
  for (auto& client : clients) client.join();

  EXPECT_EQ(failures.load(), 0);
  std::set<tDWORD> stored;
  for (const auto& text : Texts()) {
    const std::string head = ndtest::TraceText(ndtest::trace::kIpTableDump, "new", 0);
    const std::string prefix = head.substr(0, head.rfind("0)"));
    if (text.rfind(prefix, 0) == 0) stored.insert(static_cast<tDWORD>(std::stoul(text.substr(prefix.size()))));
  }
  EXPECT_GE(stored.size(), 2u);  // the first query and at least one change
  size_t unknown = 0;
  for (tDWORD answer : answers) unknown += stored.count(answer) == 0;
  EXPECT_EQ(unknown, 0u);
  EXPECT_GE(answers.size(), size_t{kClients * kMinCallsEach});
}

}  // namespace

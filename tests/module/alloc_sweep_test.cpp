// Allocation-failure sweeps: one whole operation is run once to count the
// host-heap requests it makes, then once more per request with exactly that
// request refused. Every run uses a host of its own (each loads its own copy
// of the module file) and must end without a crash, without a block, record
// or reference left behind, and with the answer that the module's failure
// rules give for the refused request.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <host/host.h>
#include <host/policy.h>
#include <hostapi/errors.h>
#include <hostapi/netdetect.h>
#include <win32/test_seams.h>
#include <win32/wininet.h>

#include "support/fake_system.h"
#include "support/netns.h"
#include "support/recording_server.h"
#include "support/tcp_peers.h"
#include "support/trace_text.h"

namespace {

using hostapi::tDWORD;
using hostapi::tERROR;

constexpr uint64_t HostTime(uint64_t unixSeconds) {
  return hostapi::kHostTimeAtUnixEpoch + unixSeconds * hostapi::kHostTimeUnitsPerSecond;
}

// One run: a host with the module loaded and one NetDetect object, whose
// requests a policy answers. Finish() closes and unloads and checks that
// nothing is left.
struct ModuleRun {
  explicit ModuleRun(ndhost::Policy policy) : policy(host, std::move(policy)) {
    ndhost::LoadStatus status = host.Load(NETDETECT_MODULE_PATH);
    if (!status.ok()) {
      ADD_FAILURE() << status.message;
      return;
    }
    if (host.CallEntry(hostapi::kReasonLoad).returned != 1) ADD_FAILURE() << "load reason refused";
    object = host.CreateObject().object;
    if (object == nullptr) ADD_FAILURE() << "no object";
  }

  // Heap requests made so far.
  uint64_t Requests() const { return const_cast<ndhost::Host&>(host).heap().Stats().requests; }

  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& t : const_cast<ndhost::Host&>(host).traces().Texts()) n += t == text;
    return n;
  }
  int CountPrefix(const std::string& prefix) const {
    int n = 0;
    for (const std::string& t : const_cast<ndhost::Host&>(host).traces().Texts()) {
      n += t.rfind(prefix, 0) == 0;
    }
    return n;
  }

  void Finish() {
    host.heap().AcceptAll();
    if (object != nullptr) host.CloseObject(object);
    host.Unload();
    const ndhost::HeapStats heap = host.heap().Stats();
    EXPECT_EQ(heap.blocksOutstanding, 0u) << "host-heap blocks left";
    EXPECT_EQ(heap.invalidReleases, 0u);
    const ndhost::RecordStats records = host.recordStats();
    EXPECT_EQ(records.liveHostRecords, 0u) << "host records left";
    EXPECT_EQ(records.lentRecords, 0u) << "references to module records left with the host";
    EXPECT_EQ(records.invalidReleases, 0u);
    EXPECT_EQ(win32::test::OpenHandleCount(), 0) << "kernel handles left";
    EXPECT_EQ(win32::test::WsaRefCount(), 0) << "Windows Sockets references left";
  }

  ndhost::Host host;
  ndhost::PolicyAnswerer policy;
  void* object = nullptr;
  tERROR result = 1;  // of the operation, when it has one
};

// Runs `operation` once with nothing refused, which counts its heap
// requests, then once per request with that one refused. `check` judges each
// run, given the refused request's number (1..count, or count + 1 for the
// clean run) and the count.
using Operation = std::function<void(ModuleRun&)>;
using Check = std::function<void(ModuleRun&, uint64_t refused, uint64_t count)>;

void Sweep(const ndhost::Policy& policy, const Operation& operation, const Check& check,
           std::optional<uint64_t> expectedCount) {
  uint64_t count = 0;
  {
    SCOPED_TRACE("nothing refused");
    ModuleRun run(policy);
    const uint64_t before = run.Requests();
    operation(run);
    count = run.Requests() - before;
    if (expectedCount) {
      EXPECT_EQ(count, *expectedCount) << "the operation's heap requests changed: review the table";
    }
    if (count == expectedCount.value_or(count)) check(run, count + 1, count);
    run.Finish();
  }
  if (count != expectedCount.value_or(count)) return;
  for (uint64_t n = 1; n <= count; ++n) {
    SCOPED_TRACE("refusing heap request " + std::to_string(n) + " of " + std::to_string(count));
    ModuleRun run(policy);
    run.host.heap().RefuseNth(n);
    operation(run);
    run.host.heap().AcceptAll();
    EXPECT_EQ(run.host.heap().Stats().refused, 1u) << "the request was not made";
    check(run, n, count);
    run.Finish();
  }
}

class AllocSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    ndtest::fake::Install(libraries);
    ndtest::fake::wininet.Answer(win32::TRUE, win32::INTERNET_CONNECTION_LAN);
  }

  win32::test::FakeLibraries libraries;
};

// ---- IsInetAvailable: URLs, proxy request, records --------------------------------

// The first URL is longer than the module's 256-byte conversion buffer, so
// its 8-bit form costs the module a heap block of its own. The host names a
// live proxy for it; every server of the list refuses connections. So the
// proxy path answers 0 and the direct path 0x8000004B, and a list that
// never arrives answers 0 as "nothing to probe".
TEST_F(AllocSweep, IsInetAvailableAnswersWhatEachRefusedAllocationLeads) {
  ndtest::RecordingServer proxy({});
  const std::string first = "http://127.0.0.1:" + std::to_string(ndtest::ClosedLoopbackPort()) +
                            "/" + std::string(300, 'p');
  const std::string second = "http://127.0.0.1:" + std::to_string(ndtest::ClosedLoopbackPort()) + "/";
  const std::string third = "http://127.0.0.1:" + std::to_string(ndtest::ClosedLoopbackPort()) + "/x";
  ndhost::Policy policy;
  policy.urls = {first, second, third};
  policy.proxyByUrl[first] = ndhost::ProxyAddress{"127.0.0.1", proxy.port()};
  policy.probeFlags = hostapi::pfConnect;

  enum class Path { kNoServers, kProxy, kDirect };
  struct Expected {
    const char* refused;
    Path path;
    std::optional<std::string> proxyAsked;  // the URL of the proxy request, if one was sent
  };
  const std::string proxyTrace = ndtest::TraceText(ndtest::trace::kPingingProxy, "127.0.0.1", static_cast<int>(proxy.port()));
  // Heap requests in the order a clean run makes them.
  const std::vector<Expected> table = {
      // The host builds the URL vector whole or not at all: the request fails,
      // the list is empty, and an empty list is reachable.
      {"host: URL array", Path::kNoServers, std::nullopt},
      {"host: text of URL 1", Path::kNoServers, std::nullopt},
      {"host: text of URL 2", Path::kNoServers, std::nullopt},
      {"host: text of URL 3", Path::kNoServers, std::nullopt},
      // The module's 8-bit form of URL 1 gets no block: URL 1 becomes empty,
      // the proxy is asked for "", none is named, "" cannot be extracted and
      // the other servers refuse.
      {"module: 8-bit form of URL 1", Path::kDirect, std::string()},
      // The request's URL gets no text: the host is asked for the proxy of
      // "", names none, and the servers are probed directly.
      {"host: m_strUrl of the proxy request", Path::kDirect, std::string()},
      // The host cannot write the proxy's name: the request fails.
      {"host: proxy host name in the lent record", Path::kDirect, first},
      {"nothing refused", Path::kProxy, first},
  };

  auto operation = [](ModuleRun& run) { run.result = run.host.IsInetAvailable(run.object); };
  auto check = [&](ModuleRun& run, uint64_t n, uint64_t) {
    const Expected& want = table.at(n - 1);
    SCOPED_TRACE(want.refused);
    const ndhost::PolicyStats stats = run.policy.Stats();
    EXPECT_EQ(stats.urlRequests, 1);
    if (want.proxyAsked) {
      EXPECT_EQ(stats.proxyRequests, 1);
      EXPECT_EQ(stats.lastProxyUrl, *want.proxyAsked);
    } else {
      EXPECT_EQ(stats.proxyRequests, 0);
    }
    switch (want.path) {
      case Path::kNoServers:
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.Count(ndtest::TraceText(ndtest::trace::kNoServers)), 1);
        break;
      case Path::kProxy:
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.Count(proxyTrace), 1);
        break;
      case Path::kDirect:
        EXPECT_EQ(run.result, hostapi::errINET_NOT_AVAILABLE);
        EXPECT_EQ(run.Count(proxyTrace), 0);
        EXPECT_EQ(run.CountPrefix(ndtest::TraceText(ndtest::trace::kNoProxy, "")), 1);
        // Every server that can be extracted is tried, and refuses.
        EXPECT_EQ(run.CountPrefix(ndtest::TraceText(ndtest::trace::kCantConnect, "127.0.0.1")),
                  n == 5 ? 2 : 3);
        break;
    }
    if (n == 5) {
      EXPECT_EQ(run.Count(ndtest::TraceText(ndtest::trace::kCantExtract, "")), 1) << "URL 1 left empty";
    }
  };
  Sweep(policy, operation, check, table.size() - 1);
}

// ---- GetLastIpAddrChange ---------------------------------------------------------------

constexpr uint64_t kFirstNow = 1'700'000'000;
constexpr uint64_t kSecondNow = 1'700'000'100;
constexpr uint64_t kThirdNow = 1'700'000'200;

const std::string kFirstQuery = ndtest::TraceHead(ndtest::trace::kIpFirstQuery);
const std::string kBlockRefused = ndtest::TraceHead(ndtest::trace::kIpFailed) + "122, ";
const std::string kReallocRefused = ndtest::TraceHead(ndtest::trace::kIpReallocFailed);

struct IpCall {
  tERROR result = 1;
  tDWORD time = 0xDEADBEEF;
};

// The table of this machine (on the test's thread): one GetLastIpAddrChange
// under the sweep, then a clean one that shows what the first kept. A table
// of more than 21 entries makes two requests (the call's block, the kept
// copy), a smaller one only the kept copy.
TEST_F(AllocSweep, GetLastIpAddrChangeOnThisMachinesTable) {
  IpCall first, next;
  auto operation = [&](ModuleRun& run) {
    run.host.SetNow(HostTime(kFirstNow));
    first.result = run.host.GetLastIpAddrChange(run.object, &first.time);
  };
  auto check = [&](ModuleRun& run, uint64_t n, uint64_t count) {
    run.host.SetNow(HostTime(kSecondNow));
    next.result = run.host.GetLastIpAddrChange(run.object, &next.time);
    EXPECT_EQ(next.result, 0);
    ASSERT_TRUE(count == 1 || count == 2) << count;
    const bool needsBlock = count == 2;
    if (needsBlock && n == 1) {
      // No block for the table: nothing read, nothing kept, no time yet.
      EXPECT_EQ(first.result, hostapi::errBUFFER_TOO_SMALL);
      EXPECT_EQ(first.time, 0u);
      EXPECT_EQ(run.CountPrefix(kBlockRefused), 1);
      EXPECT_EQ(next.time, kSecondNow) << "the next call is the first query";
      EXPECT_EQ(run.CountPrefix(kFirstQuery), 1);
    } else if (n == count) {
      // The kept copy refused: the refusal's code, the new time, no copy, so
      // the next call is a first query again.
      EXPECT_EQ(first.result, hostapi::errBUFFER_TOO_SMALL);
      EXPECT_EQ(first.time, kFirstNow);
      EXPECT_EQ(run.CountPrefix(kReallocRefused), 1);
      EXPECT_EQ(next.time, kSecondNow);
      EXPECT_EQ(run.CountPrefix(kFirstQuery), 2);
    } else {
      EXPECT_EQ(first.result, 0);
      EXPECT_EQ(first.time, kFirstNow);
      EXPECT_EQ(next.time, kFirstNow) << "unchanged table";
      EXPECT_EQ(run.CountPrefix(kFirstQuery), 1);
    }
  };
  Sweep(ndhost::Policy{}, operation, check, std::nullopt);
}

// A namespace whose table needs the heap (lo and 24 addresses of its own): a
// first call, one address more, a second call, each with its call block and
// its kept copy; then a clean third call that shows what the second kept.
TEST_F(AllocSweep, GetLastIpAddrChangeThroughTheHeapAcrossAChange) {
  NDTEST_SKIP_UNLESS_ROOT();
  ndtest::NetNamespace ns;
  const ndtest::VethPair veth = ns.AddVeth();
  std::vector<std::string> lines;
  for (int i = 1; i <= 24; ++i) lines.push_back("addr add 10.91.0." + std::to_string(i) + "/24 dev " + veth.inner);
  ASSERT_TRUE(ns.IpBatch(lines));
  const std::string added = "10.91.0.200/24";

  IpCall calls[3];
  auto callInside = [&](ModuleRun& run, uint64_t now, IpCall& call) {
    run.host.SetNow(HostTime(now));
    ns.RunInside([&] { call.result = run.host.GetLastIpAddrChange(run.object, &call.time); });
  };
  auto operation = [&](ModuleRun& run) {
    callInside(run, kFirstNow, calls[0]);
    ASSERT_TRUE(ns.AddAddress(veth.inner, added));
    callInside(run, kSecondNow, calls[1]);
  };

  struct Expected {
    const char* refused;
    tERROR first, second;
    tDWORD firstTime, secondTime, thirdTime;
    int firstQueries;  // in all three calls
  };
  const Expected table[] = {
      // Call 1 reads nothing; call 2 is its first query.
      {"block of call 1", hostapi::errBUFFER_TOO_SMALL, 0, 0, kSecondNow, kSecondNow, 1},
      // Call 1 keeps no copy; call 2 is a first query again.
      {"kept copy of call 1", hostapi::errBUFFER_TOO_SMALL, 0, kFirstNow, kSecondNow, kSecondNow, 2},
      // Call 2 reads nothing and keeps call 1's time; call 3 finds the change.
      {"block of call 2", 0, hostapi::errBUFFER_TOO_SMALL, kFirstNow, kFirstNow, kThirdNow, 1},
      // Call 2 dates the change but its copy is refused (the old block goes
      // back); call 3 is a first query.
      {"kept copy of call 2", 0, hostapi::errBUFFER_TOO_SMALL, kFirstNow, kSecondNow, kThirdNow, 2},
      {"nothing refused", 0, 0, kFirstNow, kSecondNow, kSecondNow, 1},
  };
  auto check = [&](ModuleRun& run, uint64_t n, uint64_t) {
    const Expected& want = table[n - 1];
    SCOPED_TRACE(want.refused);
    callInside(run, kThirdNow, calls[2]);
    EXPECT_TRUE(ns.RemoveAddress(veth.inner, added));
    EXPECT_EQ(calls[0].result, want.first);
    EXPECT_EQ(calls[1].result, want.second);
    EXPECT_EQ(calls[2].result, 0);
    EXPECT_EQ(calls[0].time, want.firstTime);
    EXPECT_EQ(calls[1].time, want.secondTime);
    EXPECT_EQ(calls[2].time, want.thirdTime);
    EXPECT_EQ(run.CountPrefix(kFirstQuery), want.firstQueries);
  };
  Sweep(ndhost::Policy{}, operation, check, std::size(table) - 1);
}

}  // namespace

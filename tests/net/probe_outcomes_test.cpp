// The probe outcomes the host reads from the module's traces, for every way
// a probe of one server ends, on real sockets: each case runs the module's
// Internet decision once inside a network namespace of its own, where the
// servers listen on 127.0.0.1 and the unanswering addresses are made.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <host/probe_outcomes.h>
#include <hostapi/errors.h>
#include <hostapi/netdetect.h>
#include <win32/winsock_sockets.h>

#include "support/inet_fixture.h"
#include "support/netns.h"
#include "support/recording_server.h"

namespace {

using ndhost::ProbeKind;
using ndhost::ProbeResult;
using ndtest::RecordingServer;

constexpr const char* kBlackHoleNet = "10.212.0.1/24";
constexpr const char* kBlackHole = "10.212.0.2";
constexpr const char* kNoRoute = "10.213.0.1";  // the namespace has no route there
constexpr uint16_t kAnsweringPort = 80;
constexpr uint16_t kSilentPort = 81;  // re-bound to 80 for the silent case
constexpr uint16_t kRefusingPort = 82;
const std::string kOk = "HTTP/1.0 200 OK\r\n\r\n";

enum class Target { kAnswering, kSilent, kRefusing, kBlackHole, kNoRoute, kAnsweringProxy, kRefusingProxy };

// One row: what is probed and how, then the attempt expected in the snapshot. `probe` is the kind
// the attempt ended with, `answeredBy` the kind that succeeded, or kNone on failure. `replied` is
// separate, because an HTTP probe can count as answered with no reply.
struct Case {
  const char* name;
  Target target;
  hostapi::tDWORD probeFlags;
  ProbeResult result;
  ProbeKind probe;
  ProbeKind answeredBy;
  int errorCode;
  bool replied;
};

const Case kCases[] = {
    {"Answered", Target::kAnswering, hostapi::pfConnect | hostapi::pfHttp, ProbeResult::kAnswered,
     ProbeKind::kHttp, ProbeKind::kHttp, 0, true},
    {"AnsweredByConnectAlone", Target::kAnswering, hostapi::pfConnect, ProbeResult::kAnswered,
     ProbeKind::kConnect, ProbeKind::kConnect, 0, false},
    // A sent request is enough: a server that never replies still counts.
    {"Silent", Target::kSilent, hostapi::pfConnect | hostapi::pfHttp, ProbeResult::kAnswered,
     ProbeKind::kHttp, ProbeKind::kHttp, 0, false},
    {"Refused", Target::kRefusing, hostapi::pfConnect, ProbeResult::kRefused, ProbeKind::kConnect,
     ProbeKind::kNone, win32::WSAECONNREFUSED, false},
    {"BlackHoled", Target::kBlackHole, hostapi::pfConnect, ProbeResult::kTimedOut, ProbeKind::kConnect,
     ProbeKind::kNone, win32::WSAETIMEDOUT, false},
    {"NoRoute", Target::kNoRoute, hostapi::pfConnect, ProbeResult::kNoRoute, ProbeKind::kConnect,
     ProbeKind::kNone, win32::WSAENETUNREACH, false},
    {"ProxyAnswered", Target::kAnsweringProxy, hostapi::pfConnect, ProbeResult::kAnswered,
     ProbeKind::kConnect, ProbeKind::kConnect, 0, false},
    {"ProxyRefused", Target::kRefusingProxy, hostapi::pfConnect, ProbeResult::kRefused,
     ProbeKind::kConnect, ProbeKind::kNone, win32::WSAECONNREFUSED, false},
};

class ProbeOutcome : public ndtest::InetTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    NDTEST_SKIP_UNLESS_ROOT();
    InetTest::SetUp();
    // Made only after the root check, since creating a network namespace needs that right.
    ns.emplace();
    ASSERT_TRUE(ns->AddBlackHole(kBlackHoleNet, kBlackHole));
    const bool silent = GetParam().target == Target::kSilent;
    ns->RunInside([&] {
      answering.emplace(RecordingServer::Options{.port = silent ? kSilentPort : kAnsweringPort, .reply = kOk});
      quiet.emplace(RecordingServer::Options{.port = silent ? kAnsweringPort : kSilentPort});
      // The port is not listened on, so a connection to 82 is refused and does not time out.
      refusing.emplace(RecordingServer::Options{.port = kRefusingPort, .listening = false});
    });
  }

  void TearDown() override {
    Close();
    // Resetting an empty optional does nothing, so these lines also hold when SetUp stopped before
    // the servers were made. The servers go before the namespace they were made in.
    answering.reset();
    quiet.reset();
    refusing.reset();
    ns.reset();
    InetTest::TearDown();
  }

  // The policy for the case's target: its server URL, or a proxy in front
  // of a server that would answer.
  ndhost::Policy PolicyFor(const Case& c) const {
    ndhost::Policy p{.probeFlags = c.probeFlags};
    switch (c.target) {
      case Target::kAnswering:
      // Shares the URL of the answering case; the ports chosen in SetUp make the difference.
      case Target::kSilent: p.urls = {"http://127.0.0.1/"}; break;
      case Target::kRefusing: p.urls = {refusing->Url()}; break;
      case Target::kBlackHole: p.urls = {std::string("http://") + kBlackHole + "/"}; break;
      case Target::kNoRoute: p.urls = {std::string("http://") + kNoRoute + "/"}; break;
      case Target::kAnsweringProxy:
        // The URL names the refusing server, so kAnswered can only come from a connection to the
        // proxy.
        p.urls = {refusing->Url()};
        p.anyProxy = ndhost::ProxyAddress{"127.0.0.1", answering->port()};
        break;
      case Target::kRefusingProxy:
        // The reverse of the case above: a direct probe would be answered, so kRefused shows that
        // the proxy was tried.
        p.urls = {answering->Url()};
        p.anyProxy = ndhost::ProxyAddress{"127.0.0.1", kRefusingPort};
        break;
    }
    return p;
  }

  std::optional<ndtest::NetNamespace> ns;
  std::optional<RecordingServer> answering;
  std::optional<RecordingServer> quiet;
  std::optional<RecordingServer> refusing;
};

TEST_P(ProbeOutcome, IsRecordedWithItsResultKindAndErrorCode) {
  const Case& c = GetParam();
  policy.Set(PolicyFor(c));
  hostapi::tERROR answer = 0;
  // Runs in the namespace so that the module's sockets see its loopback servers and its routes.
  ns->RunInside([&] { answer = IsInetAvailable(); });
  // An answer of 0 means that the Internet is available; it must occur for the kAnswered rows and
  // for no others.
  EXPECT_EQ(answer == 0, c.result == ProbeResult::kAnswered) << std::hex << answer;

  const ndhost::ProbeFacts facts = host.outcomes().Snapshot();
  EXPECT_TRUE(facts.networkSeen);
  EXPECT_TRUE(facts.networkFound);
  EXPECT_TRUE(facts.sweepStarted);
  // One URL gives one attempt, also when both connect and HTTP are asked for. ASSERT, because the
  // element is read next.
  ASSERT_EQ(facts.attempts.size(), 1u);
  const ndhost::ProbeAttempt& attempt = facts.attempts[0];
  EXPECT_EQ(attempt.result, c.result);
  EXPECT_EQ(attempt.probe, c.probe);
  EXPECT_EQ(attempt.answeredBy, c.answeredBy);
  EXPECT_EQ(attempt.errorCode, c.errorCode);
  EXPECT_EQ(attempt.replied, c.replied);
  // No row asks for more than connect and HTTP probes, so nothing may be noted about ICMP.
  EXPECT_FALSE(attempt.icmpUnanswered);
  EXPECT_GE(attempt.seconds, 0.0);
  const bool viaProxy = c.target == Target::kAnsweringProxy || c.target == Target::kRefusingProxy;
  EXPECT_EQ(attempt.viaProxy, viaProxy);
  if (viaProxy) {
    EXPECT_EQ(attempt.host, "127.0.0.1");
    // Port 80 for the answering proxy, as only the silent case moves that server, and 82 for the
    // refusing one.
    EXPECT_EQ(attempt.proxyPort, c.target == Target::kAnsweringProxy ? answering->port() : kRefusingPort);
  }
  // Expected for failed attempts too, such as the one without a route.
  EXPECT_FALSE(attempt.address.empty()) << "the probed name was resolved";
}

// The row's name becomes the end of the test name, as in
// Kinds/ProbeOutcome.IsRecordedWithItsResultKindAndErrorCode/Silent. GoogleTest needs these names
// to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, ProbeOutcome, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The host's reader of probe outcomes, fed traces as the module makes them.
#include <chrono>
#include <cstdarg>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <host/probe_outcomes.h>
#include <hostapi/trace_texts.h>
#include <win32/winsock_sockets.h>

namespace {

using ndhost::ProbeKind;
using ndhost::ProbeResult;
namespace tt = hostapi::trace;

void FeedFormat(ndhost::ProbeOutcomes& outcomes, const char* format, ...) {
  va_list values;
  va_start(values, format);
  outcomes.Feed(format, values);
  va_end(values);
}

template <typename... Values>
void Feed(ndhost::ProbeOutcomes& outcomes, const hostapi::tTraceText& text, Values... values) {
  FeedFormat(outcomes, text.format, values...);
}

// An echo nobody answers is recorded on the attempt that goes on by TCP, and
// a name that does not resolve ends the attempt without a connection.
TEST(ProbeOutcomesReader, TellsAnUnansweredEchoAndAnUnresolvedNameFromTheTraces) {
  ndhost::ProbeOutcomes outcomes;
  Feed(outcomes, tt::kNetworkFound, "");
  Feed(outcomes, tt::kSweepStart);
  Feed(outcomes, tt::kServerAddress, "a.example", 10, 0, 0, 1);
  Feed(outcomes, tt::kPingFailed, "a.example", 1);
  Feed(outcomes, tt::kCantConnect, "a.example", win32::WSAETIMEDOUT);
  Feed(outcomes, tt::kCantResolve, "b.example");
  const ndhost::ProbeFacts facts = outcomes.Snapshot();
  ASSERT_EQ(facts.attempts.size(), 2u);
  EXPECT_EQ(facts.attempts[0].address, "10.0.0.1");
  EXPECT_TRUE(facts.attempts[0].icmpUnanswered);
  EXPECT_EQ(facts.attempts[0].result, ProbeResult::kTimedOut);
  EXPECT_EQ(facts.attempts[0].probe, ProbeKind::kConnect);  // the verdict is the connection's
  EXPECT_EQ(facts.attempts[1].host, "b.example");
  EXPECT_EQ(facts.attempts[1].result, ProbeResult::kNotResolved);
  EXPECT_EQ(facts.attempts[1].probe, ProbeKind::kNone);
}

// Which probe an attempt's verdict belongs to, and which answered, for each
// way the module's traces of one server can end.
struct KindCase {
  const char* name;
  std::function<void(ndhost::ProbeOutcomes&)> traces;  // after the sweep's start
  ProbeResult result;
  ProbeKind probe;
  ProbeKind answeredBy;
};

const KindCase kKindCases[] = {
    {"EchoAnswered", [](auto& o) { Feed(o, tt::kPinged, "a.example"); }, ProbeResult::kAnswered,
     ProbeKind::kIcmp, ProbeKind::kIcmp},
    {"EchoUnansweredAlone", [](auto& o) { Feed(o, tt::kPingFailed, "a.example", 1); }, ProbeResult::kPending,
     ProbeKind::kIcmp, ProbeKind::kNone},
    {"Connected", [](auto& o) { Feed(o, tt::kConnected, "a.example"); }, ProbeResult::kAnswered,
     ProbeKind::kConnect, ProbeKind::kConnect},
    {"RequestSent",
     [](auto& o) {
       Feed(o, tt::kHttpSent);
       Feed(o, tt::kConnected, "a.example");
     },
     ProbeResult::kAnswered, ProbeKind::kHttp, ProbeKind::kHttp},
    {"RequestNotSent",
     [](auto& o) {
       Feed(o, tt::kHttpNotSent);
       Feed(o, tt::kCantConnect, "a.example", win32::WSAECONNRESET);
     },
     ProbeResult::kHttpNotSent, ProbeKind::kHttp, ProbeKind::kNone},
    {"Refused", [](auto& o) { Feed(o, tt::kCantConnect, "a.example", win32::WSAECONNREFUSED); },
     ProbeResult::kRefused, ProbeKind::kConnect, ProbeKind::kNone},
};

class ProbeKindReader : public ::testing::TestWithParam<KindCase> {};

TEST_P(ProbeKindReader, NamesTheProbeOfTheVerdictAndTheOneThatAnswered) {
  const KindCase& c = GetParam();
  ndhost::ProbeOutcomes outcomes;
  Feed(outcomes, tt::kSweepStart);
  Feed(outcomes, tt::kServerAddress, "a.example", 10, 0, 0, 1);
  c.traces(outcomes);
  const ndhost::ProbeFacts facts = outcomes.Snapshot();
  ASSERT_EQ(facts.attempts.size(), 1u);
  EXPECT_EQ(facts.attempts[0].result, c.result);
  EXPECT_EQ(facts.attempts[0].probe, c.probe);
  EXPECT_EQ(facts.attempts[0].answeredBy, c.answeredBy);
}

INSTANTIATE_TEST_SUITE_P(Endings, ProbeKindReader, ::testing::ValuesIn(kKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An attempt's time begins where the one before it ended (or at the sweep's
// start), so the wait for its name's resolution, which comes before its
// first trace, is counted in it.
TEST(ProbeOutcomesReader, AnAttemptsTimeCountsTheWaitBeforeItsFirstTrace) {
  using namespace std::chrono_literals;
  ndhost::ProbeOutcomes outcomes;
  Feed(outcomes, tt::kSweepStart);
  std::this_thread::sleep_for(60ms);
  Feed(outcomes, tt::kCantResolve, "a.example");
  std::this_thread::sleep_for(60ms);
  Feed(outcomes, tt::kServerAddress, "b.example", 10, 0, 0, 2);
  Feed(outcomes, tt::kConnected, "b.example");
  const ndhost::ProbeFacts facts = outcomes.Snapshot();
  ASSERT_EQ(facts.attempts.size(), 2u);
  EXPECT_GE(facts.attempts[0].seconds, 0.06);
  EXPECT_GE(facts.attempts[1].seconds, 0.06);
}


// A pass that DetectionThread finished is replaced by the next one, and its
// state changes reach the report callback.
TEST(ProbeOutcomesReader, StartsANewPassAfterTheStatesTraceAndReportsStateChanges) {
  ndhost::ProbeOutcomes outcomes;
  std::vector<ndhost::PassReport> reports;
  outcomes.SetReportCallback([&](ndhost::PassReport r) { reports.push_back(r); });
  Feed(outcomes, tt::kNetworkFound, "not ");
  Feed(outcomes, tt::kPassStates, 2, 0, 0, 0, 1, 0, 0);
  Feed(outcomes, tt::kNetState, "off");
  Feed(outcomes, tt::kConnectedStateResult, 1, 0x12);
  Feed(outcomes, tt::kNetworkFound, "");
  Feed(outcomes, tt::kSweepStart);
  Feed(outcomes, tt::kPingingProxy, "proxy.example", 3128);
  Feed(outcomes, tt::kCantConnect, "proxy.example", win32::WSAECONNREFUSED);
  Feed(outcomes, tt::kNetState, "on");
  Feed(outcomes, tt::kInternetState, "off");
  const ndhost::ProbeFacts facts = outcomes.Snapshot();
  EXPECT_TRUE(facts.networkFound);
  EXPECT_EQ(facts.flags, 0x12u);
  ASSERT_EQ(facts.attempts.size(), 1u);
  EXPECT_TRUE(facts.attempts[0].viaProxy);
  EXPECT_EQ(facts.attempts[0].proxyPort, 3128);
  EXPECT_EQ(facts.attempts[0].result, ProbeResult::kRefused);
  EXPECT_EQ(reports, (std::vector<ndhost::PassReport>{ndhost::PassReport::kNetworkOff,
                                                       ndhost::PassReport::kNetworkOn,
                                                       ndhost::PassReport::kInternetOff}));
}

}  // namespace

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

// A trace made while the tracing thread's Winsock error is `error`.
void FeedAfterError(ndhost::ProbeOutcomes& outcomes, int error, const char* format, ...) {
  va_list values;
  va_start(values, format);
  outcomes.Feed(format, values, error);
  va_end(values);
}

// Two URLs of one host are two servers the module takes up, each resolved
// first: two attempts, whether or not the first one ended with a verdict
// (an echo-only probe that nobody answered leaves it without one).
TEST(ProbeOutcomesReader, KeepsTwoAttemptsAtOneHostApart) {
  ndhost::ProbeOutcomes outcomes;
  Feed(outcomes, tt::kSweepStart);
  Feed(outcomes, tt::kServerAddress, "10.213.7.99", 10, 213, 7, 99);
  Feed(outcomes, tt::kPingFailed, "10.213.7.99", 1);
  Feed(outcomes, tt::kServerAddress, "10.213.7.99", 10, 213, 7, 99);
  Feed(outcomes, tt::kPingFailed, "10.213.7.99", 1);
  Feed(outcomes, tt::kServerAddress, "127.0.0.1", 127, 0, 0, 1);
  Feed(outcomes, tt::kPinged, "127.0.0.1");
  const ndhost::ProbeFacts facts = outcomes.Snapshot();
  ASSERT_EQ(facts.attempts.size(), 3u);
  EXPECT_EQ(facts.attempts[0].result, ProbeResult::kPending);
  EXPECT_EQ(facts.attempts[1].result, ProbeResult::kPending);
  EXPECT_TRUE(facts.attempts[1].icmpUnanswered);
  EXPECT_EQ(facts.attempts[2].address, "127.0.0.1");
  EXPECT_EQ(facts.attempts[2].result, ProbeResult::kAnswered);
  ASSERT_NE(facts.Answered(), nullptr);
  EXPECT_EQ(facts.Answered() - facts.attempts.data(), 2);
}

// A name not resolved carries the resolver's code, which the trace itself
// does not: the thread's Winsock error when the module traced it. The
// proxy's own resolution stays with the proxy's attempt.
TEST(ProbeOutcomesReader, ANameNotResolvedCarriesTheResolversCode) {
  ndhost::ProbeOutcomes outcomes;
  Feed(outcomes, tt::kSweepStart);
  FeedAfterError(outcomes, win32::WSAHOST_NOT_FOUND, tt::kNameNotResolved.format, "a.example");
  Feed(outcomes, tt::kCantResolve, "a.example");
  Feed(outcomes, tt::kPingingProxy, "proxy.example", 3128);
  Feed(outcomes, tt::kServerAddress, "proxy.example", 10, 0, 0, 8);
  Feed(outcomes, tt::kConnected, "proxy.example");
  const ndhost::ProbeFacts facts = outcomes.Snapshot();
  ASSERT_EQ(facts.attempts.size(), 2u);
  EXPECT_EQ(facts.attempts[0].result, ProbeResult::kNotResolved);
  EXPECT_EQ(facts.attempts[0].errorCode, win32::WSAHOST_NOT_FOUND);
  EXPECT_TRUE(facts.attempts[1].viaProxy);
  EXPECT_EQ(facts.attempts[1].address, "10.0.0.8");
  EXPECT_EQ(facts.attempts[1].result, ProbeResult::kAnswered);
}

// The reply's bytes come back from the trace's printable form.
TEST(ProbeOutcomesReader, KeepsTheBytesOfTheReply) {
  ndhost::ProbeOutcomes outcomes;
  Feed(outcomes, tt::kSweepStart);
  Feed(outcomes, tt::kServerAddress, "a.example", 10, 0, 0, 1);
  Feed(outcomes, tt::kHttpSent);
  Feed(outcomes, tt::kReceived, "HTTP/1.1 302 Found\\x0D\\x0ALocation: \\\\x\\x0D\\x0A");
  Feed(outcomes, tt::kConnected, "a.example");
  const ndhost::ProbeFacts facts = outcomes.Snapshot();
  ASSERT_EQ(facts.attempts.size(), 1u);
  EXPECT_TRUE(facts.attempts[0].replied);
  EXPECT_EQ(facts.attempts[0].reply, "HTTP/1.1 302 Found\r\nLocation: \\x\r\n");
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

// An attempt's time runs from the last trace of the one before it (or the
// sweep's start) to its own last trace: the wait for its name, which comes
// before its first trace, is counted in it, an echo-only attempt that ends
// without a verdict has its time too, and no time is counted twice.
TEST(ProbeOutcomesReader, EachAttemptsTimeRunsFromTheLastTraceOfTheOneBefore) {
  using namespace std::chrono_literals;
  constexpr auto kPause = 60ms;
  ndhost::ProbeOutcomes outcomes;
  const auto start = std::chrono::steady_clock::now();
  Feed(outcomes, tt::kSweepStart);
  std::this_thread::sleep_for(kPause);
  Feed(outcomes, tt::kCantResolve, "a.example");
  std::this_thread::sleep_for(kPause);
  Feed(outcomes, tt::kServerAddress, "b.example", 10, 0, 0, 2);
  Feed(outcomes, tt::kPingFailed, "b.example", 1);
  std::this_thread::sleep_for(kPause);
  Feed(outcomes, tt::kServerAddress, "c.example", 10, 0, 0, 3);
  Feed(outcomes, tt::kConnected, "c.example");
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const ndhost::ProbeFacts facts = outcomes.Snapshot();
  ASSERT_EQ(facts.attempts.size(), 3u);
  double sum = 0;
  for (const ndhost::ProbeAttempt& attempt : facts.attempts) {
    EXPECT_GE(attempt.seconds, std::chrono::duration<double>(kPause).count()) << attempt.host;
    sum += attempt.seconds;
  }
  EXPECT_LE(sum, elapsed);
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
  // A pass that changes neither state is reported too: its evidence may differ.
  Feed(outcomes, tt::kPassStates, 2, 2, 0x12, 0x12, 1, 0, 0);
  const ndhost::ProbeFacts facts = outcomes.Snapshot();
  EXPECT_TRUE(facts.networkFound);
  EXPECT_EQ(facts.flags, 0x12u);
  ASSERT_EQ(facts.attempts.size(), 1u);
  EXPECT_TRUE(facts.attempts[0].viaProxy);
  EXPECT_EQ(facts.attempts[0].proxyPort, 3128);
  EXPECT_EQ(facts.attempts[0].result, ProbeResult::kRefused);
  EXPECT_EQ(reports, (std::vector<ndhost::PassReport>{ndhost::PassReport::kNetworkOff,
                                                       ndhost::PassReport::kNetworkOn,
                                                       ndhost::PassReport::kInternetOff,
                                                       ndhost::PassReport::kInternetSame}));
}

}  // namespace

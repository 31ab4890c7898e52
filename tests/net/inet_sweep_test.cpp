// The server sweep and the single-server probe against real TCP peers on
// loopback: the module file loaded by the host stand-in, the policy naming
// the servers, the proxy and the probe flags. Runs on Linux and on Windows
// (under Wine, whose sockets are the machine's).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/errors.h>
#include <hostapi/netdetect.h>
#include <win32/test_seams.h>

#include "support/inet_fixture.h"
#include "support/recording_server.h"
#include "support/wine.h"
#include "support/trace_text.h"

namespace {

using ndtest::RecordingServer;
using ndtest::UniqueLoopbackAddress;
using End = RecordingServer::End;

constexpr hostapi::tDWORD kConnectHttp = hostapi::pfConnect | hostapi::pfHttp;
// Nineteen bytes: 15 of status line and two CR LF pairs. The length cases below count from that.
const std::string kOk = "HTTP/1.0 200 OK\r\n\r\n";
// kOk as the reply trace shows it: control characters escaped.
const std::string kOkTraced = "HTTP/1.0 200 OK\\x0D\\x0A\\x0D\\x0A";

// The whole request, byte for byte. The path is fixed, so whatever path the policy's URL carries
// does not appear in it; only the host varies.
std::string RequestFor(const std::string& host) {
  return "GET /index/master.xml HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
}

// A server of its own on port 80 of an address of its own.
RecordingServer::Options Port80(std::string reply) {
  // The request goes out on port 80 alone, so the port can't vary and only the address keeps one
  // such server apart from another.
  return {.address = UniqueLoopbackAddress(), .port = 80, .reply = std::move(reply)};
}

class Sweep : public ndtest::InetTest {};

TEST_F(Sweep, SendsTheHttpRequestToPort80OnlyAndExactly) {
  RecordingServer web(Port80(kOk));
  policy.Set({.urls = {"http://" + web.address() + "/some/path"}, .probeFlags = kConnectHttp});
  EXPECT_EQ(IsInetAvailable(), 0);
  ASSERT_TRUE(web.WaitForEnds(1));
  EXPECT_EQ(web.Connections().at(0).received, RequestFor(web.address()));
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kReceived, kOkTraced)), 1);

  // With no port 80 asked for, this server gets another port: the probe connects, sends nothing
  // and still succeeds.
  RecordingServer other({.reply = kOk});
  policy.Set({.urls = {other.Url()}, .probeFlags = kConnectHttp});
  EXPECT_EQ(IsInetAvailable(), 0);
  ASSERT_TRUE(other.WaitForEnds(1));
  EXPECT_EQ(other.Connections().at(0).received, "") << "a request went to port " << other.port();
  // Traces add up over both calls. The one request counted here is the first call's, so the second
  // call added none.
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kHttpSent)), 1);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kConnected, "127.0.0.1")), 1);
}

// The reply is only peeked at: it stays queued, so the probe's close finds
// unread data and resets the connection instead of closing it.
struct ReplyCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // Length of the whole reply, status line and blank line included; below the 19 bytes of kOk it
  // would have no effect.
  size_t length;
};

class Reply : public Sweep, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Reply, IsTracedUpTo1023BytesAndLeftQueued) {
  std::string reply = kOk;
  // Pads with lower-case letters, which the trace shows unescaped, so the padding can be compared
  // as it is. The first one, at index 19, is 't'.
  for (size_t i = reply.size(); i < GetParam().length; ++i) reply += char('a' + i % 26);
  RecordingServer web(Port80(reply));
  policy.Set({.urls = {"http://" + web.address() + "/"}, .probeFlags = kConnectHttp});
  EXPECT_EQ(IsInetAvailable(), 0);
  // The limit of 1023 counts raw bytes, not escaped ones: 19 come from kOk and up to 1004 from the
  // padding. A reply of 1500 loses its last 477, one of 1023 is traced whole, and for one of 19
  // substr starts right at the end and gives an empty string.
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kReceived,
                                    kOkTraced + reply.substr(kOk.size(), 1023 - kOk.size()))),
            1);
  ASSERT_TRUE(web.WaitForEnds(1));
  // Linux resets a connection closed with data unread; Wine closes it in
  // order whatever is left, so there the end tells nothing.
  if (!ndtest::RunningUnderWine()) {
    EXPECT_EQ(web.Connections().at(0).end, End::kReset) << "the reply was taken out of the socket";
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, Reply,
                         ::testing::Values(ReplyCase{"Short", 19}, ReplyCase{"Exactly1023", 1023},
                                           ReplyCase{"Over1023", 1500}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sweep, ASilentServerEndsTheProbeWithSuccessAfterAboutTenSeconds) {
  RecordingServer silent(Port80(""));
  policy.Set({.urls = {"http://" + silent.address() + "/"}, .probeFlags = kConnectHttp});
  // Starts as a value that is not success, so the check below can't pass on a result nobody
  // stored.
  hostapi::tERROR result = 1;
  // Both measures wrap the same call. The fixture's clock must advance by 9 to 20 seconds while
  // the outer measure stays under 9, so the wait for a reply has to pass on that clock without
  // blocking for as long.
  double clockSeconds = 0;
  const double seconds =
      SecondsOf([&] { clockSeconds = ClockSecondsOf([&] { result = IsInetAvailable(); }); });
  EXPECT_EQ(result, 0);
  EXPECT_GE(clockSeconds, 9.0) << "the probe stopped looking for the reply early";
  EXPECT_LT(clockSeconds, 20.0);
  EXPECT_LT(seconds, 9.0) << "an attempt waited for data";
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kReadingReply)), 1);
  const std::vector<std::string> texts = Texts();
  // Looks for the head of the trace alone, at the start of each text, so a received trace with any
  // content at all would fail the test.
  EXPECT_TRUE(std::none_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind(ndtest::TraceHead(ndtest::trace::kReceived), 0) == 0;
  }));
  ASSERT_TRUE(silent.WaitForConnections(1, RequestFor(silent.address()).size()));
  EXPECT_EQ(silent.Connections().at(0).received, RequestFor(silent.address()));
}

TEST_F(Sweep, GoesPastClosedPortsAndEndsAtTheFirstServerThatAnswers) {
  RecordingServer closed({.listening = false});
  RecordingServer first({});
  RecordingServer second({});
  policy.Set({.urls = {closed.Url(), closed.Url(), first.Url(), second.Url()},
              .probeFlags = hostapi::pfConnect});
  EXPECT_EQ(IsInetAvailable(), 0);
  ASSERT_TRUE(first.WaitForEnds(1));
  EXPECT_EQ(first.Accepted(), 1);
  EXPECT_EQ(second.Accepted(), 0) << "the sweep went on after a success";
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kCantConnect, "127.0.0.1")), 2)
      << "the URL listed twice is probed twice";

  policy.Set({.urls = {closed.Url(), "no scheme", closed.Url()}, .probeFlags = hostapi::pfConnect});
  EXPECT_EQ(IsInetAvailable(), hostapi::errINET_NOT_AVAILABLE);
  // The count includes the two refusals of the first sweep. Two more mean that the URL without a
  // scheme was skipped and the closed one after it still probed; a sweep that stopped there would
  // leave 3.
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kCantConnect, "127.0.0.1")), 4);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kCantExtract, "no scheme")), 1);
}

// Calls on several threads at once, each given a server of its own by the
// host: each probes its server alone, and its traces are read into facts of
// its own, neither the host's nor another call's.
TEST_F(Sweep, CallsGivenServersOfTheirOwnProbeThemIntoFactsOfTheirOwn) {
  // Servers on addresses of their own let the facts be matched to a server by host alone.
  RecordingServer closed({.address = UniqueLoopbackAddress(), .listening = false});
  RecordingServer answering({.address = UniqueLoopbackAddress()});
  RecordingServer policys({});
  policy.Set({.urls = {policys.Url()}, .probeFlags = hostapi::pfConnect});
  const std::vector<RecordingServer*> servers = {&closed, &answering};
  // Sized before any thread starts, so no element moves, and each thread writes only the elements
  // of its own index. That is why neither vector needs a lock.
  std::vector<ndhost::ProbeOutcomes> own(servers.size());
  std::vector<hostapi::tERROR> answers(servers.size());
  std::atomic<int> ready{0};
  std::vector<std::thread> calls;
  for (size_t i = 0; i < servers.size(); ++i) {
    calls.emplace_back([&, i] {
      // Made on the calling thread and kept alive until the lambda ends, so the URL list holds for
      // the whole call.
      const ndhost::PolicyAnswerer::ThreadUrls urls(policy, {servers[i]->Url()});
      // A starting line: each thread counts itself in and yields until both have, so that the two
      // calls overlap instead of running one after the other.
      for (++ready; ready < static_cast<int>(servers.size());) std::this_thread::yield();
      answers[i] = host.IsInetAvailable(object, own[i]);
    });
  }
  // The answers are plain values, so they may be read only after the threads are joined.
  for (std::thread& call : calls) call.join();
  EXPECT_EQ(answers[0], hostapi::errINET_NOT_AVAILABLE);
  EXPECT_EQ(answers[1], 0);
  for (size_t i = 0; i < servers.size(); ++i) {
    const ndhost::ProbeFacts facts = own[i].Snapshot();
    ASSERT_EQ(facts.attempts.size(), 1u) << i;
    EXPECT_EQ(facts.attempts[0].host, servers[i]->address());
    EXPECT_EQ(facts.attempts[0].result, i == 0 ? ndhost::ProbeResult::kRefused : ndhost::ProbeResult::kAnswered);
  }
  EXPECT_TRUE(host.outcomes().Snapshot().attempts.empty());
  EXPECT_EQ(policys.Accepted(), 0);

  // Without one, a call is given the policy's list, on any thread.
  std::thread([&] { EXPECT_EQ(IsInetAvailable(), 0); }).join();
  EXPECT_TRUE(policys.WaitForEnds(1));
  EXPECT_EQ(host.outcomes().Snapshot().attempts.size(), 1u);
}

TEST_F(Sweep, ProbesOnlyTheProxyThatThePolicyNamesForTheFirstUrl) {
  RecordingServer proxy(Port80(kOk));
  RecordingServer server({});
  policy.Set({.urls = {server.Url(), server.Url()},
              .anyProxy = ndhost::ProxyAddress{proxy.address(), 80},
              .probeFlags = kConnectHttp});
  EXPECT_EQ(IsInetAvailable(), 0);
  // The list holds two URLs, yet the proxy is pinged once: a proxy replaces the whole list, not
  // each server in it.
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kPingingProxy, proxy.address(), 80)), 1);
  ASSERT_TRUE(proxy.WaitForEnds(1));
  EXPECT_EQ(proxy.Connections().at(0).received, RequestFor(proxy.address()))
      << "the host line names the proxy";

  RecordingServer deadProxy({.listening = false});
  policy.Set({.urls = {server.Url()},
              .anyProxy = ndhost::ProxyAddress{"127.0.0.1", deadProxy.port()},
              .probeFlags = kConnectHttp});
  EXPECT_EQ(IsInetAvailable(), hostapi::errINET_NOT_AVAILABLE);
  EXPECT_EQ(server.Accepted(), 0) << "a server of the list was probed beside the proxy";
  // One request for each of the two calls, though the first had two URLs.
  EXPECT_EQ(policy.Stats().proxyRequests, 2);
  EXPECT_EQ(policy.Stats().lastProxyUrl, server.Url());
}

// The policy would answer ICMP only, but the request for the flags fails, so that value must not
// be used. Both calls connect by TCP, and the second does so without asking again: the failed
// answer is remembered too.
TEST_F(Sweep, AFailedFlagsRequestLeavesTcpConnectAndTheHostIsAskedOnce) {
  RecordingServer server({});
  policy.Set({.urls = {server.Url()}, .probeFlags = hostapi::pfIcmp,
              .failFlags = hostapi::tERROR(0x80001234)});
  EXPECT_EQ(IsInetAvailable(), 0);
  EXPECT_EQ(IsInetAvailable(), 0);
  ASSERT_TRUE(server.WaitForEnds(2));
  EXPECT_EQ(policy.Stats().flagRequests, 1);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kPingFlagsReply, hostapi::tERROR(0x80001234), 0u)), 1);
}

// ---- Through DetectionThread ------------------------------------------------------

TEST_F(Sweep, ASubscriberHearsOfTheInternetWhenThePolicysServerStartsAnswering) {
  RecordingServer server({.listening = false});
  policy.Set({.urls = {server.Url()}, .probeFlags = hostapi::pfConnect});
  EXPECT_EQ(IsInetAvailable(), hostapi::errINET_NOT_AVAILABLE);

  ASSERT_EQ(host.Subscribe(object, 1), 0);
  ASSERT_TRUE(WaitForMessages(hostapi::pm_NETWORK_AVAILABLE, 1));
  // The direct call above left the first of these two traces. The second shows that the thread has
  // swept while the server was closed, without which the absence of a message below would prove
  // nothing.
  ASSERT_TRUE(WaitForTrace(ndtest::TraceText(ndtest::trace::kCantConnect, "127.0.0.1"), 2));
  EXPECT_EQ(Messages(hostapi::pm_INTERNET_AVAILABLE), 0);

  server.Listen();
  // The thread finds the server only on a later sweep, hence the long wait.
  EXPECT_TRUE(WaitForMessages(hostapi::pm_INTERNET_AVAILABLE, 1, 20000));
  EXPECT_EQ(IsInetAvailable(), 0);
}

// The finish event is set while the thread is inside the proxy request, that
// is before the proxy or any server is probed.
std::atomic<bool> closing{false};
// Passed as a plain function pointer, it can capture nothing and reports through the flag above.
// The flag is atomic because one thread sets it while another polls it.
void SeeClose(win32::DWORD count, const win32::HANDLE*, win32::DWORD milliseconds) {
  // The only untimed one-handle wait: the Detector's destructor waiting for
  // its thread, after it set the finish event.
  if (count == 1 && milliseconds == win32::INFINITE) closing = true;
}

class FinishDuringSweep : public Sweep, public ::testing::WithParamInterface<bool> {};

// The message handler holds the detection thread inside its proxy request until Close is seen
// waiting for that thread. The request then returns with the finish event already set, and what
// gets probed afterwards shows which path looks at the event.
TEST_P(FinishDuringSweep, StopsTheDirectPathButNotTheProxyProbe) {
  const bool viaProxy = GetParam();
  RecordingServer proxy(Port80(kOk));
  RecordingServer server({});
  ndhost::Policy answers{.urls = {server.Url()}, .probeFlags = kConnectHttp};
  if (viaProxy) answers.anyProxy = ndhost::ProxyAddress{proxy.address(), 80};
  policy.Set(answers);

  // The flag outlives a test, so a value left by the previous parameter would release the handler
  // at once.
  closing = false;
  win32::test::WaitObserverScope seeClose(&SeeClose);
  std::atomic<bool> inProxyRequest{false};
  uint64_t holder = host.messages().Add([&](const ndhost::Message& message) {
    // The exchange lets only the first proxy request block; later ones pass straight through.
    if (message.msgId == hostapi::pm_GET_PROXY_ADDRESS && !inProxyRequest.exchange(true)) {
      // Gives up after 1000 waits of 10 ms, about ten seconds, so a close that is never seen fails
      // the test instead of hanging it.
      for (int i = 0; i < 1000 && !closing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return hostapi::tERROR(0);
  });

  ASSERT_EQ(host.Subscribe(object, 1), 0);
  for (int i = 0; i < 1000 && !inProxyRequest; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(inProxyRequest);
  // Returns only once the thread has ended, so nothing can be probed after it and the counts below
  // are final. The handler refers to locals of this test and is removed after that.
  Close();
  host.messages().Remove(holder);
  EXPECT_TRUE(closing);

  if (viaProxy) {
    ASSERT_TRUE(proxy.WaitForEnds(1));
    EXPECT_EQ(proxy.Connections().at(0).received, RequestFor(proxy.address()));
    // No trace of the finish event: on this path the probe runs to its end, request included,
    // although the event was set before it began.
    EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kFinishReceived)), 0);
  } else {
    EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kFinishReceived)), 1);
    EXPECT_EQ(proxy.Accepted(), 0);
  }
  EXPECT_EQ(server.Accepted(), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, FinishDuringSweep, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ViaProxy" : "Direct"; });

}  // namespace

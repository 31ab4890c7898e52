// The proxy path of the server sweep through a real HTTP proxy (tinyproxy),
// which the policy names and which forwards to an upstream server of the
// test's own. Proxy, upstream and probe all run inside a network namespace
// of the test, so the proxy can have port 80 of 127.0.0.1 and be named
// "localhost" (a proxy refuses a request whose host line is its own address
// in digits), and nothing leaves the namespace.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <hostapi/errors.h>
#include <hostapi/netdetect.h>

#include "support/inet_fixture.h"
#include "support/netns.h"
#include "support/recording_server.h"
#include "support/tinyproxy.h"
#include "support/trace_text.h"

namespace {

using ndtest::RecordingServer;

class RealProxy : public ndtest::InetTest {
 protected:
  void SetUp() override {
    NDTEST_SKIP_UNLESS_ROOT();
    if (!ndtest::TinyProxy::Installed()) GTEST_SKIP() << "needs tinyproxy (scripts/install-deps.sh)";
    InetTest::SetUp();
    ns.emplace();
    ns->RunInside([&] {
      upstream.emplace(
          RecordingServer::Options{.reply = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"});
      refusing.emplace(RecordingServer::Options{.listening = false});
    });
  }

  void TearDown() override {
    upstream.reset();
    refusing.reset();
    ns.reset();
    InetTest::TearDown();
  }

  // Probes through the proxy "localhost":port; the list's only server refuses
  // connections, so only the proxy can make the answer 0.
  hostapi::tERROR ProbeThrough(uint16_t port) {
    ndtest::TinyProxy proxy(ns->name(), "127.0.0.1", port, "127.0.0.1", upstream->port());
    policy.Set({.urls = {refusing->Url()},
                .anyProxy = ndhost::ProxyAddress{"localhost", port},
                .probeFlags = hostapi::pfConnect | hostapi::pfHttp});
    hostapi::tERROR result = 1;
    ns->RunInside([&] { result = IsInetAvailable(); });
    upstream->WaitForEnds(upstream->Accepted());
    log = proxy.Log();
    return result;
  }

  bool Traced(const std::string& prefix) const {
    for (const std::string& text : Texts()) {
      if (text.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  std::optional<ndtest::NetNamespace> ns;
  std::optional<RecordingServer> upstream;
  std::optional<RecordingServer> refusing;
  std::string log;
};

TEST_F(RealProxy, OnPort80GetsTheRequestAndItsAnswerComesBackThroughIt) {
  EXPECT_EQ(ProbeThrough(80), 0);
  EXPECT_NE(log.find("Request (file descriptor"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /index/master.xml HTTP/1.0"), std::string::npos) << log;
  ASSERT_EQ(upstream->Accepted(), 1) << log;
  EXPECT_NE(upstream->Connections().at(0).received.find("/index/master.xml"), std::string::npos);
  EXPECT_NE(upstream->Connections().at(0).received.find("localhost"), std::string::npos)
      << "the host line named the proxy";
  EXPECT_TRUE(Traced(ndtest::TraceHead(ndtest::trace::kReceived) + "HTTP/1.0 200 OK")) << log;
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kPingingProxy, "localhost", 80)), 1);
}

TEST_F(RealProxy, OnAnotherPortIsAPlainConnectionTest) {
  EXPECT_EQ(ProbeThrough(8080), 0);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kHttpSent)), 0);
  EXPECT_EQ(log.find("Request (file descriptor"), std::string::npos) << log;
  EXPECT_EQ(upstream->Accepted(), 0);
  // Only the proxy listens on port 8080 of the namespace.
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kConnected, "localhost")), 1);
}

}  // namespace

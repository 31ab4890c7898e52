// Closing an object while its DetectionThread is inside a sweep whose server
// never answers: the close waits for the connection attempt in progress (the
// socket layer bounds it) and one pause at most, and the sweep stops before
// the next server.
//
// The server's address lives in a namespace of the test at the far end of a
// veth pair whose far end is down: SYNs leave the probing namespace and are
// never answered, with no error that would end the attempt early.
#include <iostream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <hostapi/netdetect.h>
#include <win32/winsock_seams.h>

#include "support/inet_fixture.h"
#include "support/netns.h"
#include "support/recording_server.h"
#include "support/trace_text.h"

namespace {

constexpr const char* kProbeAddress = "10.207.0.1";
constexpr const char* kBlackHole = "10.207.0.2";
constexpr double kLongestPauseSeconds = 10.0;
constexpr double kMarginSeconds = 10.0;

class BlackHole : public ndtest::InetTest {
 protected:
  void SetUp() override {
    NDTEST_SKIP_UNLESS_ROOT();
    InetTest::SetUp();
    probing.emplace();
    far.emplace();
    ndtest::VethPair veth = probing->AddVeth();
    ASSERT_EQ(ndtest::RunProgram({"ip", "link", "set", veth.outer, "netns", far->name()}), 0);
    ASSERT_TRUE(far->AddAddress(veth.outer, std::string(kBlackHole) + "/24"));  // and stays down
    ASSERT_TRUE(probing->AddAddress(veth.inner, std::string(kProbeAddress) + "/24"));
    ASSERT_TRUE(probing->SetLinkUp(veth.inner, true));
    // A fixed neighbour entry: no address resolution that could fail fast.
    ASSERT_TRUE(probing->Ip({"neigh", "add", kBlackHole, "lladdr", "02:00:00:00:00:02", "dev",
                             veth.inner, "nud", "permanent"}));
    probing->RunInside([&] { next.emplace(ndtest::RecordingServer::Options{}); });
  }

  void TearDown() override {
    Close();
    next.reset();
    far.reset();
    probing.reset();
    InetTest::TearDown();
  }

  std::optional<ndtest::NetNamespace> probing;
  std::optional<ndtest::NetNamespace> far;
  std::optional<ndtest::RecordingServer> next;  // would answer, inside the probing namespace
};

TEST_F(BlackHole, CloseReturnsWithinTheConnectBoundPlusOnePauseAndSkipsTheNextServer) {
  policy.Set({.urls = {std::string("http://") + kBlackHole + "/", next->Url()},
              .probeFlags = hostapi::pfConnect});
  // DetectionThread starts on this thread, and so inside the namespace.
  probing->RunInside([&] { ASSERT_EQ(host.Subscribe(object, 1), 0); });
  ASSERT_TRUE(WaitForTrace(ndtest::TraceHead(ndtest::trace::kServerAddress) + kBlackHole + "\" has address " +
                           kBlackHole));

  const double seconds = SecondsOf([&] { Close(); });
  std::cout << "close took " << seconds << " s\n";
  RecordProperty("close_seconds", std::to_string(seconds));
  EXPECT_LT(seconds,
            win32::test::kConnectTimeLimitMs / 1000.0 + kLongestPauseSeconds + kMarginSeconds);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kCantConnect, kBlackHole)), 1);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kFinishReceived)), 1);
  EXPECT_EQ(next->Accepted(), 0) << "the sweep went on to the next server after the close";
}

}  // namespace

// netdetect watch --probe-interval: the servers asked once per interval
// while the network stays as it was, at once when it changes, and no event
// told twice for the subscriptions that pace the probes.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/cli_namespaces.h"
#include "net/cli_process.h"

namespace {

using namespace std::chrono_literals;
using ndtest::CliProcess;
using ndtest::Occurrences;

class CliProbeIntervalTest : public ndtest::CliNamespacesTest {
 protected:
  std::unique_ptr<CliProcess> Watch(const std::string& interval) {
    return std::make_unique<CliProcess>(
        std::vector<std::string>{ndtest::CliPath(), "watch", "--config", "/dev/null", "--server",
                                 ndtest::Url(kServerAddress, 80), "--probe-interval", interval},
        clientName());
  }
};

TEST_F(CliProbeIntervalTest, ALongIntervalAsksOnceUntilTheNetworkChanges) {
  SetLink(true);
  auto server = StartServer(80, ndtest::kHttpOk);
  auto watch = Watch("600");
  ASSERT_TRUE(watch->WaitForOutput("internet available", 30s)) << watch->out();
  // The module alone would ask again after its 10 s pause.
  std::this_thread::sleep_for(13s);
  EXPECT_EQ(server->Accepted(), 1);

  // A link that goes and comes back is asked about at once.
  SetLink(false);
  ASSERT_TRUE(watch->WaitForOutput("network not available", 10s)) << watch->out();
  const size_t from = watch->out().size();
  const auto up = std::chrono::steady_clock::now();
  SetLink(true);
  ASSERT_TRUE(watch->WaitForOutput("internet available", 30s, from)) << watch->out();
  EXPECT_LT(std::chrono::steady_clock::now() - up, 8s);
  EXPECT_EQ(server->Accepted(), 2);

  watch->Signal(SIGINT);
  const ndtest::CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.err;
  // Each subscription that paced the probes reported the state afresh;
  // only the changes were told.
  EXPECT_EQ(Occurrences(r.out, "  network available"), 2u) << r.out;
  EXPECT_EQ(Occurrences(r.out, "  internet available"), 2u) << r.out;
  EXPECT_EQ(Occurrences(r.out, "  network not available"), 1u) << r.out;
}

TEST_F(CliProbeIntervalTest, AShortIntervalAsksAtItsPaceAndTellsTheStateOnce) {
  SetLink(true);
  auto server = StartServer(80, ndtest::kHttpOk);
  auto watch = Watch("2");
  ASSERT_TRUE(watch->WaitForOutput("internet available", 30s)) << watch->out();
  std::this_thread::sleep_for(7s);
  // At 0, 2, 4 and 6 s, give or take a loaded machine.
  EXPECT_GE(server->Accepted(), 3);
  EXPECT_LE(server->Accepted(), 5);

  watch->Signal(SIGINT);
  const ndtest::CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Occurrences(r.out, "  network available"), 1u) << r.out;
  EXPECT_EQ(Occurrences(r.out, "  internet available"), 1u) << r.out;
}

TEST(CliProbeIntervalUsage, AnIntervalThatIsNotWholeSecondsIsAUsageError) {
  NDTEST_SKIP_WITHOUT_CLI();
  for (const char* bad : {"", "5m", "-1", "1.5", "86401"}) {
    const ndtest::CliResult r =
        ndtest::RunCli({"watch", "--config", "/dev/null", "--probe-interval", bad}, "", 30s);
    SCOPED_TRACE(bad);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--probe-interval"), std::string::npos) << r.err;
  }
}

}  // namespace

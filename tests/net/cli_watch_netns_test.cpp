// netdetect watch end to end: events as the test changes the link and starts
// a server, and a clean shutdown on SIGINT and SIGTERM.
#include <signal.h>

#include <chrono>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/cli_namespaces.h"
#include "net/cli_process.h"
#include "support/json_schema.h"

namespace {

using namespace std::chrono_literals;
using ndtest::CliProcess;
using ndtest::CliResult;
using ndtest::Occurrences;
using ndtest::Url;

using ndtest::kHttpOk;

class CliWatchTest : public ndtest::CliNamespacesTest {
 protected:
  std::unique_ptr<CliProcess> Watch(std::vector<std::string> args) {
    args.insert(args.begin(), {ndtest::CliPath(), "watch", "--config", "/dev/null"});
    return std::make_unique<CliProcess>(args, clientName());
  }
};

TEST_F(CliWatchTest, InetWatchReportsNetworkThenInternetOnceTheLinkComesUp) {
  SetLink(false);
  const std::string url = Url(kServerAddress, 8080);
  auto watch = Watch({"--inet", "--verbose", "--server", url});
  ASSERT_TRUE(watch->WaitForOutput("network not available", 20s)) << watch->out();

  SetLink(true);
  auto server = StartServer(8080, kHttpOk);
  ASSERT_TRUE(watch->WaitForOutput("internet available: " + url + " answered", 30s)) << watch->out();

  watch->Signal(SIGINT);
  CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  size_t network = r.out.find("  network available (LAN");
  size_t internet = r.out.find("  internet available: ");
  ASSERT_NE(network, std::string::npos) << r.out;
  EXPECT_LT(network, internet) << r.out;
  EXPECT_NE(r.err.find("stopped by SIGINT: unsubscribed, object closed, module unloaded, 0 block(s) left on "
                       "the host heap"),
            std::string::npos)
      << r.err;
}

TEST_F(CliWatchTest, JsonLinesAndACleanStopOnSigterm) {
  SetLink(true);
  auto server = StartServer(8080, kHttpOk);
  const std::string url = Url(kServerAddress, 8080);
  auto watch = Watch({"--json", "--server", url});
  ASSERT_TRUE(watch->WaitForOutput("internet_available", 30s)) << watch->out();
  watch->Signal(SIGTERM);
  CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ndtest::MatchesJsonSchema(r.out, "watch"));

  std::vector<std::string> events;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json j = nlohmann::json::parse(line);  // every line is one object
    EXPECT_TRUE(j["time"].is_string());
    events.push_back(j["event"]);
    if (j["event"] == "internet_available") {
      EXPECT_EQ(j["server"], url);
    }
  }
  EXPECT_EQ(events, (std::vector<std::string>{"network_available", "internet_available"})) << r.out;
}

// Every subscription has the module report the current state afresh, so a
// second one would repeat whatever a pass reported before it: watch makes
// one, whichever events it watches, and each state is printed once.
TEST_F(CliWatchTest, OneSubscriptionAndEachStatePrintedOnce) {
  SetLink(true);
  auto server = StartServer(8080, kHttpOk);
  const std::string url = Url(kServerAddress, 8080);
  for (const char* events : {"", "--net", "--inet"}) {
    SCOPED_TRACE(std::string("watch ") + events);
    std::vector<std::string> args{"--trace", "500", "--server", url};
    if (*events != '\0') args.push_back(events);
    auto watch = Watch(args);
    const std::string last = std::string(events) == "--net" ? "  network available" : "  internet available";
    ASSERT_TRUE(watch->WaitForOutput(last, 30s)) << watch->out();
    std::this_thread::sleep_for(500ms);  // room for a repeated report
    watch->Signal(SIGINT);
    CliResult r = watch->Finish(30s);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Occurrences(r.err, "New subscriber on "), 1u) << r.err;
    EXPECT_EQ(Occurrences(r.out, "  network available"), 1u) << r.out;
    EXPECT_EQ(Occurrences(r.out, "  internet available"), std::string(events) == "--net" ? 0u : 1u) << r.out;
  }
}

// One watch that sees every kind of event, each line an object of the
// schema: the Internet refused while the network is up, an address added,
// then the link down and up again with a server waiting behind it.
TEST_F(CliWatchTest, JsonLinesOfEveryEventKindMatchTheSchema) {
  SetLink(true);
  const std::string url = Url(kServerAddress, 8080);
  auto watch = Watch({"--json", "--verbose", "--server", url, "--probe", "connect"});
  ASSERT_TRUE(watch->WaitForOutput("\"event\":\"internet_unavailable\"", 30s)) << watch->out();
  ASSERT_TRUE(m_pClient->AddAddress(m_Veth.inner, "10.77.0.5/24"));
  ASSERT_TRUE(watch->WaitForOutput("\"event\":\"addresses_changed\"", 10s)) << watch->out();
  auto server = StartServer(8080, kHttpOk);
  SetLink(false);
  ASSERT_TRUE(watch->WaitForOutput("\"event\":\"network_unavailable\"", 20s)) << watch->out();
  SetLink(true);
  ASSERT_TRUE(watch->WaitForOutput("\"event\":\"internet_available\"", 30s)) << watch->out();
  watch->Signal(SIGINT);
  CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(ndtest::MatchesJsonSchema(r.out, "watch"));

  std::set<std::string> kinds;
  std::set<std::string> reasons;  // the link going down may bring "no network" too
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json j = nlohmann::json::parse(line);
    kinds.insert(j["event"].get<std::string>());
    if (j["event"] == "internet_unavailable") reasons.insert(j["reason"].get<std::string>());
    if (j["event"] == "internet_available") {
      EXPECT_EQ(j["server"], url);
      EXPECT_EQ(j["probe"], "connect");
    }
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"network_available", "network_unavailable", "internet_available",
                                          "internet_unavailable", "addresses_changed", "poll_notice"}))
      << r.out;
  EXPECT_EQ(reasons.count("the server refused the connection"), 1u) << r.out;
}

TEST_F(CliWatchTest, NetWatchPrintsThePollNoticeOnlyWhenVerbose) {
  SetLink(true);
  auto verbose = Watch({"--net", "--verbose", "--server", Url(kServerAddress, 8080)});
  auto quiet = Watch({"--net", "--server", Url(kServerAddress, 8080)});
  ASSERT_TRUE(verbose->WaitForOutput("network available", 20s)) << verbose->out();
  ASSERT_TRUE(quiet->WaitForOutput("network available", 20s)) << quiet->out();
  verbose->Signal(SIGINT);
  quiet->Signal(SIGINT);
  CliResult v = verbose->Finish(30s);
  CliResult q = quiet->Finish(30s);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(q.status, 0);
  EXPECT_NE(v.out.find("  poll notice"), std::string::npos) << v.out;
  EXPECT_EQ(q.out.find("poll notice"), std::string::npos) << q.out;
  EXPECT_EQ(q.out.find("internet"), std::string::npos) << q.out;  // not subscribed
}

// Changes are dated in whole seconds, so several in one second carry one
// date: each is reported all the same, once.
TEST_F(CliWatchTest, EveryAddressChangeIsReportedOnceThoughInOneSecond) {
  SetLink(true);
  auto watch = Watch({"--net", "--server", Url(kServerAddress, 8080)});
  ASSERT_TRUE(watch->WaitForOutput("network available", 20s)) << watch->out();
  constexpr size_t kChanges = 4;
  for (size_t i = 0; i < kChanges; ++i) {
    const size_t from = watch->out().size();
    ASSERT_TRUE(i % 2 == 0 ? m_pClient->AddAddress(m_Veth.inner, "10.77.0.5/24")
                           : m_pClient->RemoveAddress(m_Veth.inner, "10.77.0.5/24"));
    EXPECT_TRUE(watch->WaitForOutput("  addresses changed", 2s, from)) << "change " << i << ":\n" << watch->out();
  }
  std::this_thread::sleep_for(300ms);  // room for a repeated report
  watch->Signal(SIGINT);
  CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Occurrences(r.out, "  addresses changed"), kChanges) << r.out;
}

// The module pauses 10 s while the network is on; the change of the link
// ends that pause, so each change is reported well inside it, and a link
// that comes back soon after it went is reported down and up again.
struct LinkChangeCase {
  const char* name;
  int upAfterMs;  // the link comes back this long after it went down; -1: stays down
};

void PrintTo(const LinkChangeCase& c, std::ostream* os) { *os << c.name; }

class CliWatchLinkChange : public CliWatchTest, public ::testing::WithParamInterface<LinkChangeCase> {};

TEST_P(CliWatchLinkChange, IsReportedWellInsideThePause) {
  const LinkChangeCase& c = GetParam();
  SetLink(true);
  auto watch = Watch({"--net", "--server", Url(kServerAddress, 8080)});
  ASSERT_TRUE(watch->WaitForOutput("network available", 20s)) << watch->out();
  std::this_thread::sleep_for(1s);  // into the pause after the first pass
  const size_t before = watch->out().size();

  ASSERT_TRUE(m_pClient->SetLinkUp(m_Veth.inner, false));
  if (c.upAfterMs >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(c.upAfterMs));
    ASSERT_TRUE(m_pClient->SetLinkUp(m_Veth.inner, true));
  }
  EXPECT_TRUE(watch->WaitForOutput("  network not available", 3s, before)) << watch->out();
  if (c.upAfterMs >= 0) {
    EXPECT_TRUE(watch->WaitForOutput("  network available", 3s, before)) << watch->out();
  }
  watch->Signal(SIGINT);
  EXPECT_EQ(watch->Finish(30s).status, 0);
}

const LinkChangeCase kLinkChangeCases[] = {
    {"Down", -1},
    {"DownAndUpWithinHalfASecond", 500},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliWatchLinkChange, ::testing::ValuesIn(kLinkChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

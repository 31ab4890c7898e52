// netdetect watch --metrics and --metrics-file against the real parts:
// promtool accepts what it serves and writes after every kind of event, a
// Prometheus server scraping it every second follows the level as the link
// and the server change, the node exporter serves the file, no scrape ever
// sees two levels at 1, and what cannot be served is a usage error.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/cli_namespaces.h"
#include "net/cli_process.h"
#include "net/prometheus_parts.h"
#include "support/tcp_peers.h"

namespace {

using namespace std::chrono_literals;
using ndtest::CliProcess;
using ndtest::HttpAnswer;

constexpr uint16_t kMetricsPort = 9184;
constexpr const char* kRedirect = "HTTP/1.0 302 Found\r\nLocation: http://portal.example/login\r\n\r\n";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The levels a scrape shows at 1 (one, or none before the first pass).
std::vector<std::string> LevelsAtOne(const std::string& text) {
  static const std::regex line(R"re(^netdetect_connectivity\{level="([a-z]+)"\} 1$)re");
  std::vector<std::string> levels;
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) levels.push_back(m[1]);
  }
  return levels;
}

// Every watch case runs the command in the client namespace against one
// server on port 80 of the server namespace, where the HTTP probe goes.
class CliMetricsTest : public ndtest::CliNamespacesTest {
 protected:
  std::string ServerUrl() const { return ndtest::Url(kServerAddress, 80); }

  std::unique_ptr<CliProcess> Watch(std::vector<std::string> args) {
    args.insert(args.begin(), {ndtest::CliPath(), "watch", "--config", "/dev/null", "--server", ServerUrl(),
                               "--metrics", "127.0.0.1:" + std::to_string(kMetricsPort)});
    return std::make_unique<CliProcess>(args, clientName());
  }
  HttpAnswer Scrape(const std::string& path = "/metrics") {
    return ndtest::HttpGet(*m_pClient, kMetricsPort, path);
  }
};

TEST_F(CliMetricsTest, PromtoolAcceptsWhatIsServedAndWrittenAfterEveryKindOfEvent) {
  SetLink(false);
  ndtest::ScratchFolder folder("metrics-file");
  const std::filesystem::path file = folder.path() / "netdetect.prom";
  auto watch = Watch({"--metrics-file", file.string()});

  // A scraper a thousand times faster than Prometheus the whole time: none
  // of its scrapes may show two levels at 1, whatever the main thread is
  // changing.
  std::atomic<bool> scraping{true};
  std::atomic<int> scrapes{0};
  std::string badScrape;
  std::thread scraper([&] {
    if (!m_pClient->EnterOnThisThread()) return;
    while (scraping) {
      const HttpAnswer a = ndtest::HttpGetHere(kMetricsPort, "/metrics");
      if (a.status != 200) continue;
      ++scrapes;
      if (LevelsAtOne(a.body).size() > 1 && badScrape.empty()) badScrape = a.body;
      std::this_thread::sleep_for(1ms);
    }
  });
  struct Join {
    std::atomic<bool>& flag;
    std::thread& thread;
    ~Join() {
      flag = false;
      thread.join();
    }
  } join{scraping, scraper};

  std::unique_ptr<ndtest::RecordingServer> server;
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* event;
    const char* level;
  };
  const std::vector<Step> steps = {
      {"start with the link down", [] {}, "network not available", "none"},
      {"link up, server answering", [&] { server = StartServer(80, ndtest::kHttpOk), SetLink(true); },
       "internet available", "full"},
      {"server redirecting elsewhere", [&] { server.reset(), server = StartServer(80, kRedirect); },
       "connectivity changed to portal", "portal"},
      {"server gone", [&] { server.reset(); }, "internet not available", "local"},
      {"an address added", [&] { ASSERT_TRUE(m_pClient->AddAddress(m_Veth.inner, "10.77.0.9/24")); },
       "addresses changed", "local"},
  };
  size_t from = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    ASSERT_TRUE(watch->WaitForOutput(step.event, 30s, from)) << watch->out();
    from = watch->out().find(step.event, from) + 1;
    // The file is replaced after the event's wake-up: wait for its level.
    std::string written;
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
      written = ReadFile(file);
      if (LevelsAtOne(written) == std::vector<std::string>{step.level}) break;
      std::this_thread::sleep_for(20ms);
    }
    const HttpAnswer served = Scrape();
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(LevelsAtOne(served.body), std::vector<std::string>{step.level}) << served.body;
    EXPECT_EQ(LevelsAtOne(written), std::vector<std::string>{step.level}) << written;
    for (const std::string* text : {&served.body, static_cast<const std::string*>(&written)}) {
      std::string words;
      EXPECT_TRUE(ndtest::PromtoolAccepts(*text, &words)) << words << "\n" << *text;
    }
  }
  const std::string last = Scrape().body;
  // Loopback's, the link's and the one added.
  EXPECT_NE(last.find("netdetect_ipv4_addresses 3\n"), std::string::npos) << last;
  // From none, the level watch started at, to full, portal and local; a pass
  // that falls between a server's end and its successor's start may read
  // local once more, so the counts are at least, not exactly, one.
  for (const char* changes : {R"(\{level="none"\} 0\n)", R"(\{level="full"\} [1-9]\d*\n)",
                              R"(\{level="portal"\} [1-9]\d*\n)", R"(\{level="local"\} [1-9]\d*\n)"}) {
    EXPECT_TRUE(std::regex_search(last, std::regex(std::string("netdetect_connectivity_changes_total") + changes)))
        << changes << "\n" << last;
  }
  EXPECT_NE(last.find("netdetect_network_up 1\n"), std::string::npos) << last;
  EXPECT_NE(last.find("netdetect_internet_up 0\n"), std::string::npos) << last;
  EXPECT_NE(Scrape().body.find("netdetect_probe_attempts_total{server=\"" + ServerUrl() + "\",result=\"refused\"}"),
            std::string::npos);
  // A portal's address is outside text: never a label value.
  EXPECT_EQ(Scrape().body.find("portal.example"), std::string::npos);
  EXPECT_EQ(Scrape("/").status, 404);
  EXPECT_EQ(Scrape("/metrics/other").status, 404);

  scraping = false;
  watch->Signal(SIGTERM);
  const ndtest::CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(scrapes.load(), 20);
  EXPECT_EQ(badScrape, "");
  // Nobody keeps a file up to date after watch: it goes with it.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(CliMetricsTest, ScrapersThatNeverFinishDelayNoEvent) {
  SetLink(true);
  auto server = StartServer(80, ndtest::kHttpOk);
  auto watch = Watch({});
  ASSERT_TRUE(watch->WaitForOutput("internet available", 30s)) << watch->out();

  // Every serving thread held: one scraper sends half a request, another a
  // whole one and never reads, a third waits behind them.
  std::vector<int> held;
  m_pClient->RunInside([&] {
    for (const char* request : {"GET /metrics HTTP/1.1\r\nHost: x\r\n", "GET /metrics HTTP/1.0\r\n\r\n", ""}) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(kMetricsPort);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
      ASSERT_EQ(send(fd, request, strlen(request), MSG_NOSIGNAL), static_cast<ssize_t>(strlen(request)));
      held.push_back(fd);
    }
  });
  struct Close {
    std::vector<int>& fds;
    ~Close() {
      for (int fd : fds) close(fd);
    }
  } close{held};

  const size_t from = watch->out().size();
  const auto start = std::chrono::steady_clock::now();
  SetLink(false);
  ASSERT_TRUE(watch->WaitForOutput("network not available", 30s, from)) << watch->out();
  // The link's going is told within milliseconds; the serving threads are
  // all that the scrapers hold.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  watch->Signal(SIGINT);
  const ndtest::CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CliMetricsTest, APrometheusServerSeesTheLevelFollowTheLinkAndTheServer) {
  SetLink(true);
  auto server = StartServer(80, ndtest::kHttpOk);
  ndtest::ScratchFolder textfiles("textfiles");
  auto watch = Watch({"--metrics-file", (textfiles.path() / "netdetect.prom").string()});
  ndtest::PrometheusServer prometheus(*m_pClient, kMetricsPort);
  ndtest::NodeExporter exporter(*m_pClient, textfiles.path());
  ASSERT_TRUE(prometheus.WaitUntilScraped(60s));

  const std::string query = "netdetect_connectivity == 1";
  // From the line watch prints to the level Prometheus answers: at most
  // three scrapes, with a margin for a loaded machine.
  const auto bound = 3 * ndtest::PrometheusServer::kScrapeInterval + 3s;
  size_t from = 0;
  const auto follows = [&](const std::string& event, const std::string& level) {
    SCOPED_TRACE(event + " -> " + level);
    ASSERT_TRUE(watch->WaitForOutput(event, 30s, from)) << watch->out();
    from = watch->out().find(event, from) + 1;
    const auto printed = std::chrono::steady_clock::now();
    nlohmann::json result;
    while (std::chrono::steady_clock::now() - printed < bound) {
      result = prometheus.Query(query);
      if (result.size() == 1 && result[0]["metric"]["level"] == level) break;
      std::this_thread::sleep_for(100ms);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - printed);
    ASSERT_EQ(result.size(), 1u) << result.dump();
    EXPECT_EQ(result[0]["metric"]["level"], level) << result.dump();
    std::cout << "after " << event << ": " << query << " -> " << result.dump() << " (" << took.count()
              << " ms after the event)\n";
  };

  follows("internet available", "full");
  SetLink(false);
  follows("network not available", "none");
  SetLink(true);
  follows("internet available", "full");
  server.reset();
  server = StartServer(80, kRedirect);
  follows("connectivity changed to portal", "portal");

  // Every scrape Prometheus stored shows exactly one level at 1.
  for (const char* over : {"max_over_time", "min_over_time"}) {
    const std::string q = std::string(over) + "(sum(netdetect_connectivity)[5m:1s])";
    const nlohmann::json one = prometheus.Query(q);
    ASSERT_EQ(one.size(), 1u) << q << " -> " << one.dump();
    EXPECT_EQ(one[0]["value"][1], "1") << q << " -> " << one.dump();
  }
  const std::string exported = exporter.Metrics(30s);
  EXPECT_NE(exported.find("netdetect_connectivity{level=\"portal\"} 1"), std::string::npos) << exported;
  EXPECT_NE(exported.find("netdetect_internet_up 0"), std::string::npos) << exported;

  watch->Signal(SIGINT);
  EXPECT_EQ(watch->Finish(30s).status, 0);
}

TEST(CliMetricsUsage, WhatCannotBeServedOrWrittenIsAUsageErrorAtTheStart) {
  NDTEST_SKIP_WITHOUT_CLI();
  ndtest::TcpListener taken(ndtest::TcpListener::Options{});
  ndtest::ScratchFolder folder("metrics-usage");
  const std::string aFile = (folder.path() / "file").string();
  std::ofstream(aFile) << "x";
  const std::string inUse = "127.0.0.1:" + std::to_string(taken.port());
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {{"--metrics", "127.0.0.1"}, "'127.0.0.1' is not an IPv4 address and a port"},
      {{"--metrics", "localhost:9184"}, "is not an IPv4 address and a port"},
      {{"--metrics", "127.0.0.1:65536"}, "is not an IPv4 address and a port"},
      {{"--metrics", "9184"}, "is not an IPv4 address and a port"},
      {{"--metrics", inUse}, "--metrics " + inUse + ": cannot listen there: cannot bind to " + inUse +
                                 ": 98 (Address already in use)"},
      {{"--metrics", "192.0.2.9:9184"}, "Cannot assign requested address"},
      {{"--metrics-file", "/nonexistent-netdetect/metrics.prom"}, "cannot write it: No such file or directory"},
      {{"--metrics-file", aFile + "/metrics.prom"}, "cannot write it: Not a directory"},
      {{"--metrics-file", folder.path().string() + "/"}, "cannot write it: it is a folder, not a file"},
      {{"--metrics-file", folder.path().string()}, "cannot write it: it is a folder, not a file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"watch", "--config", "/dev/null", "--server", "http://127.0.0.1:1/"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ndtest::CliResult r = ndtest::RunCli(args, "", 30s);
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("netdetect watch: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(std::filesystem::directory_iterator(folder.path())->path().filename(), "file");
}

}  // namespace

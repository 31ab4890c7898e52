// netdetect check end to end: the built command run inside a namespace the
// test made, against servers in a second one.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/cli_namespaces.h"
#include "net/cli_process.h"
#include "support/json_schema.h"
#include "support/temp_file.h"
#include "support/trace_text.h"

namespace {

using namespace std::chrono_literals;
using ndtest::CliResult;
using ndtest::RunCli;
using ndtest::Url;

using ndtest::kHttpOk;

class CliCheckTest : public ndtest::CliNamespacesTest {
 protected:
  CliResult Check(std::vector<std::string> args) {
    args.insert(args.begin(), {"check", "--config", "/dev/null"});
    return RunCli(args, clientName(), 60s);
  }
};

TEST_F(CliCheckTest, LinkDownExitsOneAndSaysNoNetwork) {
  SetLink(false);
  CliResult r = Check({"--server", Url(kServerAddress, 8080)});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("network:   off"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not reachable: no network"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(CliCheckTest, ServerAnsweringExitsZeroAndNamesIt) {
  SetLink(true);
  auto server = StartServer(8080, kHttpOk);
  const std::string url = Url(kServerAddress, 8080);
  CliResult r = Check({"--server", url});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("network:   on (LAN"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("reachable: " + url + " answered (TCP connect)"), std::string::npos) << r.out;
  // The namespace's table holds its loopback address and the link's.
  EXPECT_NE(r.out.find("addresses: 2 IPv4 addresses, this run's first reading\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");  // no progress line on a pipe
  // The server's thread counts a connection a moment after the command
  // has made and closed it.
  EXPECT_TRUE(server->WaitForConnections(1, 0));
  EXPECT_EQ(server->Accepted(), 1);
}

// The system reports dial-up software as installed on every machine; over a
// LAN alone that word says nothing true about the network, so it is told
// only when --verbose asks for every flag, and never with --no-dialup.
TEST_F(CliCheckTest, DialupInstalledIsToldOverALanOnlyWhenVerbose) {
  SetLink(true);
  auto server = StartServer(8080, kHttpOk);
  auto networkLine = [](const std::string& out) { return out.substr(0, out.find('\n')); };
  CliResult plain = Check({"--server", Url(kServerAddress, 8080)});
  EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
  EXPECT_EQ(networkLine(plain.out).rfind("network:   on (LAN", 0), 0u) << plain.out;
  EXPECT_EQ(plain.out.find("dial-up"), std::string::npos) << plain.out;

  CliResult verbose = Check({"--verbose", "--server", Url(kServerAddress, 8080)});
  EXPECT_EQ(verbose.status, 0) << verbose.out << verbose.err;
  EXPECT_NE(networkLine(verbose.out).find(", dial-up installed"), std::string::npos) << verbose.out;

  CliResult off = Check({"--verbose", "--no-dialup", "--json", "--server", Url(kServerAddress, 8080)});
  EXPECT_EQ(off.status, 0) << off.out << off.err;
  EXPECT_EQ(off.out.find("dial-up"), std::string::npos) << off.out;
  off = Check({"--verbose", "--no-dialup", "--server", Url(kServerAddress, 8080)});
  EXPECT_EQ(off.status, 0) << off.out << off.err;
  EXPECT_EQ(networkLine(off.out).rfind("network:   on (LAN", 0), 0u) << off.out;
  EXPECT_EQ(off.out.find("dial-up"), std::string::npos) << off.out;
}

TEST_F(CliCheckTest, JsonNamesTheServerAndTheProbeThatAnswered) {
  SetLink(true);
  auto server = StartServer(80, kHttpOk);
  const std::string refused = Url(kServerAddress, 8081);
  const std::string answering = "http://" + std::string(kServerAddress) + "/";
  CliResult r = Check({"--json", "--server", refused, "--server", answering, "--probe", "http"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(ndtest::MatchesJsonSchema(r.out, "check"));
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["network"]["state"], "on");
  EXPECT_TRUE(j["network"]["flags"].get<unsigned>() & 0x02);
  EXPECT_EQ(j["internet"]["reachable"], true);
  EXPECT_EQ(j["internet"]["answered"]["url"], answering);
  EXPECT_EQ(j["internet"]["answered"]["probe"], "http");
  EXPECT_EQ(j["internet"]["answered"]["answered_by"], "http");
  EXPECT_EQ(j["internet"]["answered"]["error"], 0);
  ASSERT_EQ(j["internet"]["attempts"].size(), 2u);
  // An HTTP probe whose connection is refused never sends the request: its
  // verdict is the connection's.
  EXPECT_EQ(j["internet"]["attempts"][0]["url"], refused);
  EXPECT_EQ(j["internet"]["attempts"][0]["result"], "refused");
  EXPECT_EQ(j["internet"]["attempts"][0]["probe"], "connect");
  EXPECT_EQ(j["internet"]["attempts"][0]["answered_by"], nullptr);
  EXPECT_EQ(j["internet"]["attempts"][0]["error"], 10061);
  EXPECT_TRUE(j["addresses"]["last_change_unix"].is_number());
  EXPECT_EQ(j["addresses"]["ipv4_addresses"], 2);
  ASSERT_TRUE(server->WaitForConnections(1, 1));
  EXPECT_EQ(server->Connections()[0].received,
            "GET /index/master.xml HTTP/1.0\r\nHost: " + std::string(kServerAddress) + "\r\n\r\n");
}

// The JSON of checks that end without an answer, each as the schema has it,
// with the attempt record that tells why.
struct NotReachable {
  const char* name;
  bool linkUp;
  std::vector<uint16_t> serverPorts;  // a --server URL on the server's address each
  std::vector<std::string> options;
  const char* reason;
  size_t attempts;
  nlohmann::json firstAttempt;  // the keys the case is about
};

const NotReachable kNotReachable[] = {
    {"NoNetwork", false, {8080}, {}, "no network", 0, {}},
    {"Refused",
     true,
     {8081},
     {"--probe", "connect"},
     "the server refused the connection",
     1,
     {{"endpoint", "10.77.0.2:8081"},
      {"address", "10.77.0.2"},
      {"probe", "connect"},
      {"answered_by", nullptr},
      {"result", "refused"},
      {"error", 10061}}},
    // Through a proxy the module probes the proxy alone, for the first
    // server's URL.
    {"ProxyRefused",
     true,
     {8080, 8082},
     {"--proxy", "127.0.0.1:3999"},
     "proxy 127.0.0.1:3999: connection refused",
     1,
     {{"target", "proxy 127.0.0.1:3999"}, {"via_proxy", true}, {"result", "refused"}, {"error", 10061}}},
};

class CliCheckJsonTest : public CliCheckTest, public ::testing::WithParamInterface<NotReachable> {};

TEST_P(CliCheckJsonTest, NotReachableIsOneObjectOfTheSchemaThatSaysWhy) {
  const NotReachable& c = GetParam();
  SetLink(c.linkUp);
  std::vector<std::string> args = {"--json"};
  for (uint16_t port : c.serverPorts) args.insert(args.end(), {"--server", Url(kServerAddress, port)});
  args.insert(args.end(), c.options.begin(), c.options.end());
  CliResult r = Check(args);
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ndtest::MatchesJsonSchema(r.out, "check"));
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["internet"]["reachable"], false);
  EXPECT_EQ(j["internet"]["answered"], nullptr);
  EXPECT_EQ(j["internet"]["reason"], c.reason) << r.out;
  ASSERT_EQ(j["internet"]["attempts"].size(), c.attempts) << r.out;
  if (c.attempts == 0) return;
  const nlohmann::json& first = j["internet"]["attempts"][0];
  EXPECT_EQ(first["url"], Url(kServerAddress, c.serverPorts.front())) << r.out;
  for (const auto& [key, value] : c.firstAttempt.items()) EXPECT_EQ(first[key], value) << key << " in " << r.out;
}

INSTANTIATE_TEST_SUITE_P(Endings, CliCheckJsonTest, ::testing::ValuesIn(kNotReachable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliCheckTest, EveryServerRefusingExitsOneQuicklyAndSaysWhy) {
  SetLink(true);
  CliResult r = Check({"--server", Url(kServerAddress, 8081), "--server", Url(kServerAddress, 8082)});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_LT(r.elapsed, 5s);
  EXPECT_NE(r.out.find("not reachable: every server refused the connection"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Url(kServerAddress, 8082) + " (10.77.0.2:8082): connection refused"), std::string::npos)
      << r.out;
}

// No neighbour answers for the address: the system gives up on it as
// unreachable, and the command says so by the error code, not by the wait.
TEST_F(CliCheckTest, ServerNoNeighbourAnswersForIsReportedAsUnreachable) {
  SetLink(true);
  CliResult r = Check({"--json", "--server", Url(kSilentAddress, 8080)});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(ndtest::MatchesJsonSchema(r.out, "check"));
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["internet"]["reason"], "there is no route to the server");
  EXPECT_EQ(j["internet"]["attempts"][0]["result"], "no_route");
  EXPECT_EQ(j["internet"]["attempts"][0]["error"], 10065);
}

TEST_F(CliCheckTest, ConfiguredProxyIsProbedInsteadOfTheServers) {
  SetLink(true);
  auto proxy = StartServer(3128, "");
  auto server = StartServer(8080, kHttpOk);
  ndtest::TempFile config("servers = [\"" + Url(kServerAddress, 8080) + "\"]\nprobes = [\"connect\"]\n[proxies]\n\"" +
                         Url(kServerAddress, 8080) + "\" = \"" + kServerAddress + ":3128\"\n");
  CliResult r = RunCli({"check", "--config", config.path()}, clientName(), 60s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("reachable: proxy 10.77.0.2:3128 answered (TCP connect)"), std::string::npos) << r.out;
  // The server's thread counts a connection a moment after the command
  // has made and closed it.
  EXPECT_TRUE(proxy->WaitForConnections(1, 0));
  EXPECT_EQ(proxy->Accepted(), 1);
  EXPECT_EQ(server->Accepted(), 0);
}

// A proxy nobody runs: the command names it as the reason, and the server
// behind it is never tried directly.
TEST_F(CliCheckTest, ProxyNotAnsweringExitsOneAndNamesTheProxy) {
  SetLink(true);
  auto server = StartServer(80, kHttpOk);
  CliResult r = Check({"--server", "http://" + std::string(kServerAddress) + "/", "--proxy", "127.0.0.1:3999"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("internet:  not reachable: proxy 127.0.0.1:3999: connection refused\n"
                       "           proxy 127.0.0.1:3999 (127.0.0.1:3999): connection refused\n"),
            std::string::npos)
      << r.out;
  // Half a second for a connection the command made to reach the server's
  // thread.
  EXPECT_FALSE(server->WaitForConnections(1, 0, 500)) << "the command went round the proxy";
}

TEST_F(CliCheckTest, TraceOptionPrintsTheModuleTracesToStandardError) {
  SetLink(true);
  auto server = StartServer(8080, kHttpOk);
  CliResult r = Check({"--trace", "lifecycle", "--server", Url(kServerAddress, 8080)});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("400\t" + ndtest::TraceText(ndtest::trace::kConnected, "10.77.0.2") + "\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("500\t"), std::string::npos) << r.err;  // above the level asked for
}

// A check that waits for a silent server shows which server it probes, on a
// terminal only: not with --json, and (above) not on a pipe.
TEST_F(CliCheckTest, ProgressLineOnATerminalOnly) {
  SetLink(true);
  const std::string url = Url(kSilentAddress, 8080);
  std::vector<std::string> args = {ndtest::CliPath(), "check", "--config", "/dev/null", "--server", url};
  ndtest::CliProcess terminal(args, clientName(), ndtest::CliProcess::Output::kTerminal);
  CliResult shown = terminal.Finish(60s);
  EXPECT_EQ(shown.status, 1) << shown.out;
  EXPECT_NE(shown.out.find("probing 10.77.0.3:8080 (1 of 1) by TCP connect"), std::string::npos) << shown.out;

  // A terminal that takes no controls (TERM=dumb) gets no updating line.
  std::vector<std::string> bounded = args;
  bounded.insert(bounded.end(), {"--timeout", "1.5"});
  CliResult dumb = ndtest::CliProcess(bounded, clientName(), ndtest::CliProcess::Output::kTerminal, {"TERM=dumb"})
                       .Finish(60s);
  EXPECT_EQ(dumb.status, 1) << dumb.out;
  EXPECT_EQ(dumb.out.find("probing"), std::string::npos) << dumb.out;
  EXPECT_EQ(dumb.out.find("\033[K"), std::string::npos) << dumb.out;

  args.push_back("--json");
  ndtest::CliProcess json(args, clientName(), ndtest::CliProcess::Output::kTerminal);
  CliResult quiet = json.Finish(60s);
  EXPECT_EQ(quiet.status, 1) << quiet.out;
  EXPECT_EQ(quiet.out.find("probing"), std::string::npos) << quiet.out;
}

// Root without the right to raw sockets, in a namespace whose
// net.ipv4.ping_group_range is the default (no group): the ICMP probe cannot
// open a socket at all, and the command says so instead of blaming the
// server for an echo that was never sent.
TEST_F(CliCheckTest, IcmpThatCannotBeUsedIsTheReasonAndNotAnUnansweredEcho) {
  SetLink(true);
  const std::vector<std::string> check = {"setpriv", "--bounding-set", "-net_raw", ndtest::CliPath(),
                                          "check", "--config", "/dev/null", "--server",
                                          Url(kServerAddress, 8080), "--probe", "icmp"};
  CliResult r = ndtest::CliProcess(check, clientName()).Finish(60s);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("internet:  not reachable: ICMP could not be used: this user may not send ICMP "
                       "echo requests (needs root, or a group inside net.ipv4.ping_group_range)\n"),
            std::string::npos)
      << r.out;
  // An echo has no port.
  EXPECT_NE(r.out.find(Url(kServerAddress, 8080) + " (10.77.0.2): ICMP not usable\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("no ICMP echo reply"), std::string::npos) << r.out;

  std::vector<std::string> json = check;
  json.push_back("--json");
  CliResult j = ndtest::CliProcess(json, clientName()).Finish(60s);
  ASSERT_EQ(j.status, 1) << j.out << j.err;
  EXPECT_TRUE(ndtest::MatchesJsonSchema(j.out, "check"));
  nlohmann::json out = nlohmann::json::parse(j.out);
  EXPECT_EQ(out["internet"]["reason"].get<std::string>().rfind("ICMP could not be used: ", 0), 0u) << j.out;
  EXPECT_TRUE(out["internet"]["icmp_unusable"].is_string()) << j.out;
}

// The module looks at IPv4 only: a running LAN with IPv6 addresses alone is
// no network to it, and the command says why.
TEST_F(CliCheckTest, Ipv6OnlyNetworkIsNamedInsteadOfNoNetwork) {
  ASSERT_TRUE(m_pClient->RemoveAddress(m_Veth.inner, std::string(kClientAddress) + "/24"));
  ASSERT_TRUE(m_pClient->Ip({"addr", "add", "fd77::1/64", "dev", m_Veth.inner, "nodad"}));
  SetLink(true);
  CliResult r = Check({"--server", Url(kServerAddress, 8080)});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("network:   off"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("internet:  not reachable: no IPv4 network: this machine has IPv6 addresses "
                       "only, and netdetect looks at IPv4\n"),
            std::string::npos)
      << r.out;

  CliResult j = Check({"--json", "--server", Url(kServerAddress, 8080)});
  ASSERT_EQ(j.status, 1) << j.out << j.err;
  EXPECT_TRUE(ndtest::MatchesJsonSchema(j.out, "check"));
  EXPECT_EQ(nlohmann::json::parse(j.out)["internet"]["ipv6_only"], true) << j.out;
}

// An IPv4 address on a link that is down carries nothing: the IPv6 ones
// are still all the machine has.
TEST_F(CliCheckTest, Ipv4OnALinkThatIsDownLeavesTheNetworkIpv6Only) {
  ASSERT_TRUE(m_pClient->RemoveAddress(m_Veth.inner, std::string(kClientAddress) + "/24"));
  ASSERT_TRUE(m_pClient->Ip({"addr", "add", "fd77::1/64", "dev", m_Veth.inner, "nodad"}));
  ASSERT_TRUE(m_pClient->Ip({"link", "add", "nddown4", "type", "veth", "peer", "name", "nddown5"}));
  ASSERT_TRUE(m_pClient->Ip({"addr", "add", "10.88.0.1/24", "dev", "nddown4"}));
  SetLink(true);
  CliResult r = Check({"--server", Url(kServerAddress, 8080)});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("this machine has IPv6 addresses only"), std::string::npos) << r.out;
}

}  // namespace

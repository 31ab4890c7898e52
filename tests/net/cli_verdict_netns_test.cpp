// What netdetect check says and returns for each kind of evidence, run as a
// user runs it inside a namespace the test made, against real peers in a
// second one: HTTP servers and a DNS responder written in Python
// (support/verdict_peers.py), and tinyproxy. Each row checks the level, the
// exit status, the words that matter and the JSON against the schema.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/cli_namespaces.h"
#include "net/cli_process.h"
#include "support/deadline.h"
#include "support/json_schema.h"
#include "support/script_peer.h"
#include "support/temp_file.h"
#include "support/tinyproxy.h"

namespace {

using namespace std::chrono_literals;
using ndtest::ScriptPeer;

constexpr const char* kSecondServer = "10.77.0.4";  // another server on the link
// Where a resolver that hijacks names sends them in the mirror row: an
// address reserved for documentation, given to the server's end of the link.
constexpr const char* kMirrorAddress = "203.0.113.80";
constexpr const char* kPortalPage = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<form>sign in</form>";

class CliVerdictTest;

struct VerdictCase {
  const char* name;
  std::function<void(CliVerdictTest&)> peers;
  std::vector<std::string> args;  // after "check --config /dev/null"; no --server: the default servers
  int status;
  const char* connectivity;
  const char* words;        // in the text output
  nlohmann::json evidence;  // keys of internet.evidence the row is about
  const char* warning = "";  // in standard error; empty: nothing there
};

class CliVerdictTest : public ndtest::CliNamespacesTest, public ::testing::WithParamInterface<VerdictCase> {
 public:
  static constexpr const char* kServer = kServerAddress;

  void Http(uint16_t port, const std::string& reply, ScriptPeer::Reply how = ScriptPeer::Reply::kBytes,
            const std::string& address = kServerAddress) {
    m_Peers.push_back(ScriptPeer::Http(m_pServer->name(), address, port, reply, how));
  }
  // A second address on the server's end of the link, reached on the link.
  void ServerAddress(const std::string& address) {
    ASSERT_TRUE(m_pServer->AddAddress(m_Veth.outer, address + "/32"));
    ASSERT_TRUE(m_pClient->Ip({"route", "add", address + "/32", "dev", m_Veth.inner}));
  }
  // The client's resolver answers every name with `answer`.
  void HijackNames(const std::string& answer) {
    m_Peers.push_back(ScriptPeer::Dns(m_pServer->name(), kServerAddress, answer));
    m_ResolvConf.emplace(clientName(), std::string("nameserver ") + kServerAddress + "\noptions timeout:2 attempts:1\n");
  }
  void Proxy(uint16_t port, const std::string& allow) {
    if (!ndtest::TinyProxy::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
    // Its upstream, port 9 of the server, listens to nobody.
    m_Proxy.emplace(m_pServer->name(), kServerAddress, port, kServerAddress, 9, "", allow);
  }

 protected:
  std::vector<ScriptPeer> m_Peers;
  std::optional<ndtest::NamespaceResolvConf> m_ResolvConf;
  std::optional<ndtest::TinyProxy> m_Proxy;
};

std::string At(const char* address) { return std::string("http://") + address + "/"; }

const VerdictCase kCases[] = {
    // The request sent, nothing back: limited, whatever the module counted.
    {"SilentServer",
     [](auto& t) { t.Http(80, "", ScriptPeer::Reply::kSilent); },
     {"--server", At(CliVerdictTest::kServer), "--probe", "http"},
     4,
     "limited",
     "limited: http://10.77.0.2/ connected, HTTP request sent, no reply in ",
     {{"result", "no_reply"}, {"answered_by", "connect"}, {"http_status", nullptr}, {"reply", nullptr}}},
    // The module's sweep stops at the silent one; the command asks again
    // with the servers it did not reach.
    {"SilentServerThenOneThatAnswers",
     [](auto& t) {
       t.Http(80, "", ScriptPeer::Reply::kSilent);
       t.ServerAddress(kSecondServer);
       t.Http(80, "HTTP/1.1 204 No Content\r\n\r\n", ScriptPeer::Reply::kBytes, kSecondServer);
     },
     {"--server", At(CliVerdictTest::kServer), "--server", At(kSecondServer), "--probe", "http"},
     0,
     "full",
     "reachable: http://10.77.0.4/ answered: HTTP 204 No Content",
     {{"url", At(kSecondServer)}, {"http_status", 204}, {"result", "answered"}}},
    {"BannerThatIsNoHttp",
     [](auto& t) { t.Http(80, "220 ready, this is no web server\r\n"); },
     {"--server", At(CliVerdictTest::kServer)},
     4,
     "limited",
     "limited: http://10.77.0.2/ answered, but not with HTTP: \"220 ready, this is no web server\"",
     {{"http_status", nullptr}, {"reply", "220 ready, this is no web server"}}},
    {"Found302ToAnotherHost",
     [](auto& t) { t.Http(80, "HTTP/1.1 302 Found\r\nLocation: http://portal.test/login\r\n\r\n"); },
     {"--server", At(CliVerdictTest::kServer)},
     3,
     "portal",
     "portal: http://10.77.0.2/ redirected to http://portal.test/login (HTTP 302 Found): a portal; sign in there",
     {{"http_status", 302}, {"portal", "http://portal.test/login"}}},
    {"Temporary307ToAnotherHost",
     [](auto& t) { t.Http(80, "HTTP/1.1 307 Temporary Redirect\r\nlocation: https://portal.test/\r\n\r\n"); },
     {"--server", At(CliVerdictTest::kServer)},
     3,
     "portal",
     "redirected to https://portal.test/ (HTTP 307 Temporary Redirect)",
     {{"http_status", 307}, {"portal", "https://portal.test/"}}},
    {"Status511",
     [](auto& t) { t.Http(80, "HTTP/1.1 511 Network Authentication Required\r\nLocation: http://portal.test/\r\n\r\n"); },
     {"--server", At(CliVerdictTest::kServer)},
     3,
     "portal",
     "answered HTTP 511 Network Authentication Required: a portal asks to sign in at http://portal.test/",
     {{"http_status", 511}, {"portal", "http://portal.test/"}}},
    // The default servers' names all resolve to the portal, whose sign-in
    // page answers every request with 200: the addresses show it.
    {"SignInPageThroughHijackedNamesOfTheDefaultServers",
     [](auto& t) {
       t.HijackNames(CliVerdictTest::kServer);
       t.Http(80, kPortalPage);
     },
     {},
     3,
     "portal",
     "portal: http://www.wikipedia.org/ resolved to 10.77.0.2, an address no public server has",
     {{"url", "http://www.wikipedia.org/"}, {"address", "10.77.0.2"}, {"portal", "10.77.0.2"}, {"http_status", 200}}},
    // A package mirror that the resolver sends public names to.
    {"DefaultServersSentToAReservedAddress",
     [](auto& t) {
       t.ServerAddress(kMirrorAddress);
       t.HijackNames(kMirrorAddress);
       t.Http(80, "HTTP/1.0 404 Not Found\r\n\r\n", ScriptPeer::Reply::kBytes, kMirrorAddress);
     },
     {},
     3,
     "portal",
     "resolved to 203.0.113.80, an address no public server has",
     {{"address", kMirrorAddress}, {"portal", kMirrorAddress}}},
    // A resolver that sends every name where nothing answers hides the
    // Internet; there is no portal to sign in to.
    {"DefaultServersSentWhereNothingAnswers",
     [](auto& t) { t.HijackNames("127.0.0.1"); },
     {},
     1,
     "local",
     "not reachable: the name server sends the servers' names to 127.0.0.1, an address no public server "
     "has, and nothing answers there",
     {{"address", "127.0.0.1"}, {"portal", nullptr}}},
    // Written as browsers still read it: a redirect to another host.
    {"RedirectElsewhereWithBackslashes",
     [](auto& t) { t.Http(80, "HTTP/1.1 302 Found\r\nLocation: http:\\\\evil.example/\r\n\r\n"); },
     {"--server", At(CliVerdictTest::kServer)},
     3,
     "portal",
     "redirected to http:\\\\\\\\evil.example/ (HTTP 302 Found): a portal",
     {{"http_status", 302}}},
    // An interim reply before the portal's redirect.
    {"ContinueBeforeAPortalsRedirect",
     [](auto& t) {
       t.Http(80, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 302 Found\r\nLocation: http://portal.test/\r\n\r\n");
     },
     {"--server", At(CliVerdictTest::kServer)},
     3,
     "portal",
     "redirected to http://portal.test/ (HTTP 302 Found): a portal",
     {{"http_status", 302}, {"portal", "http://portal.test/"}}},
    // The four characters of an escape and the byte it stands for print
    // apart, in text and JSON.
    {"EscapeTextAndEscapedByteDiffer",
     [](auto& t) { t.Http(80, "HTTP/1.1 200 \\x1B=\x1B\r\n\r\n"); },
     {"--server", At(CliVerdictTest::kServer)},
     0,
     "full",
     "answered: HTTP 200 \\\\x1B=\\x1B\n",
     {{"reply", "HTTP/1.1 200 \\\\x1B=\\x1B"}}},
    // A long first line is cut within its bound, "..." included.
    {"LongFirstLineIsCutWithinItsBound",
     [](auto& t) { t.Http(80, "HTTP/1.1 200 " + std::string(300, 'a') + "\r\n\r\n"); },
     {"--server", At(CliVerdictTest::kServer)},
     0,
     "full",
     "answered: HTTP 200 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...\n",
     {{"reply", "HTTP/1.1 200 " + std::string(184, 'a') + "..."}}},
    // A configured server may live on any address: the same sign-in page is
    // the server's own 200 as far as the reply shows.
    {"SignInPageThroughAHijackedConfiguredName",
     [](auto& t) {
       t.HijackNames(CliVerdictTest::kServer);
       t.Http(80, kPortalPage);
     },
     {"--server", "http://www.example.com/"},
     0,
     "full",
     "reachable: http://www.example.com/ answered: HTTP 200 OK",
     {{"address", "10.77.0.2"}, {"portal", nullptr}, {"http_status", 200}}},
    {"MovedToTheSameHostOverHttps",
     [](auto& t) { t.Http(80, "HTTP/1.1 301 Moved Permanently\r\nLocation: https://10.77.0.2/index/\r\n\r\n"); },
     {"--server", At(CliVerdictTest::kServer)},
     0,
     "full",
     "reachable: http://10.77.0.2/ answered: HTTP 301 Moved Permanently",
     {{"http_status", 301}, {"portal", nullptr}}},
    // A path the probe does not use is said, and the 404 is still the
    // server's own answer.
    {"NotFoundForAUrlWithAPath",
     [](auto& t) { t.Http(80, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); },
     {"--server", "http://10.77.0.2/health/check.txt"},
     0,
     "full",
     "reachable: http://10.77.0.2/health/check.txt answered: HTTP 404 Not Found",
     {{"http_status", 404}, {"reply", "HTTP/1.1 404 Not Found"}},
     "the probe requests a fixed path of its own, not '/health/check.txt'"},
    {"FirstSegmentHoldsOnlyTheStatusLine",
     [](auto& t) {
       t.Http(80, "HTTP/1.1 302 Found\r\nLocation: http://portal.test/\r\n\r\n", ScriptPeer::Reply::kFirstLineAlone);
     },
     {"--server", At(CliVerdictTest::kServer)},
     0,
     "full",
     "reachable: http://10.77.0.2/ answered: HTTP 302 Found",
     {{"http_status", 302}, {"reply", "HTTP/1.1 302 Found"}, {"portal", nullptr}}},
    {"ConnectOnly",
     [](auto& t) { t.Http(80, "220 not a web server\r\n"); },
     {"--server", At(CliVerdictTest::kServer), "--probe", "connect"},
     0,
     "full",
     "reachable: http://10.77.0.2/ answered (TCP connect)",
     {{"probe", "connect"}, {"reply", nullptr}}},
    // An echo has no port: none is named.
    {"IcmpOnly",
     [](auto&) {},
     {"--server", "http://10.77.0.2:8080/", "--probe", "icmp"},
     0,
     "full",
     "reachable: http://10.77.0.2:8080/ answered (ICMP echo)",
     {{"probe", "icmp"}, {"endpoint", "10.77.0.2"}}},
    // The proxy answers for itself: what it would do onward is not known,
    // whether it refuses this client or its own upstream is down.
    {"ProxyThatRefusesThisClient",
     [](auto& t) { t.Proxy(80, "127.0.0.0/8"); },
     {"--server", "http://10.77.0.2:8080/", "--proxy", "10.77.0.2:80"},
     0,
     "full",
     "reachable: proxy 10.77.0.2:80 answered",
     {{"via_proxy", true}, {"probe", "http"}}},
    {"ProxyWithADeadUpstream",
     [](auto& t) { t.Proxy(3128, "10.77.0.0/24"); },
     {"--server", "http://10.77.0.2:8080/", "--proxy", "10.77.0.2:3128"},
     0,
     "full",
     "reachable: proxy 10.77.0.2:3128 answered (TCP connect); the proxy's own route onward was not checked",
     {{"via_proxy", true}, {"probe", "connect"}}},
};

TEST_P(CliVerdictTest, SaysWhatAnsweredAndExitsByItsLevel) {
  const VerdictCase& c = GetParam();
  SetLink(true);
  c.peers(*this);
  if (IsSkipped() || HasFatalFailure()) return;
  std::vector<std::string> args = {ndtest::CliPath(), "check", "--config", "/dev/null"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<std::string> json = args;
  json.push_back("--json");
  // Both at once: a silent server holds each for ten seconds.
  ndtest::CliProcess textRun(args, clientName());
  ndtest::CliProcess jsonRun(json, clientName());
  const ndtest::CliResult text = textRun.Finish(90s);
  const ndtest::CliResult j = jsonRun.Finish(90s);

  EXPECT_EQ(text.status, c.status) << text.out << text.err;
  EXPECT_NE(text.out.find(c.words), std::string::npos) << text.out;
  if (*c.warning == '\0') {
    EXPECT_EQ(text.err, "");
  } else {
    EXPECT_NE(text.err.find(c.warning), std::string::npos) << text.err;
  }
  if (std::string(c.connectivity) == "full" && std::string(c.name).find("Proxy") != std::string::npos) {
    EXPECT_NE(text.out.find("the proxy's own route onward was not checked"), std::string::npos) << text.out;
  }

  ASSERT_EQ(j.status, c.status) << j.out << j.err;
  EXPECT_TRUE(ndtest::MatchesJsonSchema(j.out, "check"));
  const nlohmann::json out = nlohmann::json::parse(j.out);
  EXPECT_EQ(out["connectivity"], c.connectivity) << j.out;
  EXPECT_EQ(out["internet"]["reachable"], std::string(c.connectivity) == "full");
  const nlohmann::json& evidence = out["internet"]["evidence"];
  ASSERT_TRUE(evidence.is_object()) << j.out;
  EXPECT_EQ(evidence["connectivity"], c.connectivity) << j.out;
  for (const auto& [key, value] : c.evidence.items()) EXPECT_EQ(evidence[key], value) << key << " in " << j.out;
  // Rounded once each: the whole is never shorter than one of its attempts.
  for (const auto& attempt : out["internet"]["attempts"]) EXPECT_GE(out["duration_ms"], attempt["ms"]) << j.out;
}

INSTANTIATE_TEST_SUITE_P(Evidence, CliVerdictTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

class CliOutsideTextTest : public ndtest::CliNamespacesTest {};

// Text from outside reaches the output by one rule: printable in text
// lines (an escape sequence in a URL never reaches the terminal), valid
// UTF-8 kept and invalid bytes replaced in JSON, so --json never fails on
// it and no library error picks the exit status.
TEST_F(CliOutsideTextTest, IsPrintableInTextAndValidInJson) {
  SetLink(true);
  auto server = StartServer(80, ndtest::kHttpOk);
  const std::string url = std::string("http://") + kServerAddress + "/\x1b[31mred\xff\xc3\xa9";
  const std::vector<std::string> check = {"check", "--config", "/dev/null", "--server", url};
  const ndtest::CliResult text = ndtest::RunCli(check, clientName(), 60s);
  EXPECT_EQ(text.status, 0) << text.out << text.err;
  EXPECT_EQ((text.out + text.err).find('\x1b'), std::string::npos) << text.out << text.err;
  EXPECT_NE(text.out.find("reachable: http://10.77.0.2/\\x1B[31mred\\xFF\xc3\xa9 answered: HTTP 200 OK"),
            std::string::npos)
      << text.out;

  std::vector<std::string> json = check;
  json.push_back("--json");
  const ndtest::CliResult j = ndtest::RunCli(json, clientName(), 60s);
  ASSERT_EQ(j.status, 0) << j.out << j.err;
  EXPECT_TRUE(ndtest::MatchesJsonSchema(j.out, "check"));
  const nlohmann::json out = nlohmann::json::parse(j.out);
  EXPECT_EQ(out["servers"][0], std::string("http://10.77.0.2/\x1b[31mred\xef\xbf\xbd\xc3\xa9"));
}

}  // namespace

namespace {

class CliLevelTest : public ndtest::CliNamespacesTest {
 protected:
  std::optional<ScriptPeer> m_Peer;
  void Serve(const std::string& reply) {
    m_Peer.reset();  // the port is free again once it ends
    m_Peer.emplace(ScriptPeer::Http(m_pServer->name(), kServerAddress, 80, reply));
  }
};

const char* kPortalRedirect = "HTTP/1.1 302 Found\r\nLocation: http://portal.test/\r\n\r\n";
const char* kOk = "HTTP/1.1 200 OK\r\n\r\n";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// While the module's state stays on, a pass whose level differs from the
// last one told is an event of its own, once; --exec gets the level.
TEST_F(CliLevelTest, WatchTellsAChangedLevelOnceAndExecGetsIt) {
  SetLink(true);
  Serve(kPortalRedirect);
  const ndtest::TempFile log("");
  const ndtest::TempFile program("#!/bin/sh\nprintf '%s %s\\n' \"$NETDETECT_EVENT\" \"$NETDETECT_LEVEL\" >> " + log.path() +
                                 "\n");
  ASSERT_EQ(::chmod(program.path().c_str(), 0755), 0);
  ndtest::CliProcess watch({ndtest::CliPath(), "watch", "--inet", "--json", "--config", "/dev/null", "--server",
                            std::string("http://") + kServerAddress + "/", "--exec", program.path()},
                           clientName());
  ASSERT_TRUE(watch.WaitForOutput("\"event\":\"internet_available\"", 30s)) << watch.out();
  EXPECT_NE(watch.out().find("\"connectivity\":\"portal\""), std::string::npos) << watch.out();

  // The sign-in done: the same server now answers itself. A new address
  // makes the module look again at once, once its last look is a second old
  // (a notice sooner than that keeps the last decision without a sweep).
  Serve(kOk);
  std::this_thread::sleep_for(1100ms);
  ASSERT_TRUE(m_pClient->AddAddress(m_Veth.inner, "10.77.0.9/24"));
  const size_t before = watch.out().size();
  ASSERT_TRUE(watch.WaitForOutput("\"event\":\"connectivity_changed\"", 30s, before)) << watch.out();
  // Another look at the same level tells nothing (the pass comes a tenth
  // of a second after the notice).
  ASSERT_TRUE(m_pClient->AddAddress(m_Veth.inner, "10.77.0.10/24"));
  std::this_thread::sleep_for(1s);
  ndtest::WaitUntil([&] { return Count(ReadAll(log.path()), "\n") >= 2; }, 5000);
  watch.Signal(SIGINT);
  const ndtest::CliResult r = watch.Finish(30s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(ndtest::MatchesJsonSchema(r.out, "watch"));
  EXPECT_EQ(Count(r.out, "\"event\":\"connectivity_changed\""), 1u) << r.out;
  EXPECT_NE(r.out.find("\"event\":\"connectivity_changed\",\"connectivity\":\"full\""), std::string::npos) << r.out;
  const std::string runs = ReadAll(log.path());
  EXPECT_NE(runs.find("internet_available portal\n"), std::string::npos) << runs;
  EXPECT_NE(runs.find("connectivity_changed full\n"), std::string::npos) << runs;
}

// wait ends at the accepted level: a portal is not the Internet unless
// --accept portal says so; at the time-out the JSON says what answered.
TEST_F(CliLevelTest, WaitEndsAtTheAcceptedLevelAndSaysWhyItDidNot) {
  SetLink(true);
  Serve(kPortalRedirect);
  const std::vector<std::string> wait = {"wait", "--config", "/dev/null", "--json", "--timeout", "2", "--server",
                                         std::string("http://") + kServerAddress + "/"};
  const ndtest::CliResult below = ndtest::RunCli(wait, clientName(), 60s);
  EXPECT_EQ(below.status, 1) << below.out << below.err;
  EXPECT_TRUE(ndtest::MatchesJsonSchema(below.out, "wait"));
  const nlohmann::json timedOut = nlohmann::json::parse(below.out);
  EXPECT_EQ(timedOut["result"], "timed_out");
  EXPECT_EQ(timedOut["connectivity"], "portal");
  EXPECT_EQ(timedOut["portal"], "http://portal.test/");
  EXPECT_NE(timedOut["reason"].get<std::string>().find("portal: http://10.77.0.2/ redirected to"), std::string::npos)
      << below.out;

  std::vector<std::string> accepting = wait;
  accepting.insert(accepting.end(), {"--accept", "portal"});
  const ndtest::CliResult reached = ndtest::RunCli(accepting, clientName(), 60s);
  EXPECT_EQ(reached.status, 0) << reached.out << reached.err;
  const nlohmann::json available = nlohmann::json::parse(reached.out);
  EXPECT_EQ(available["result"], "available");
  EXPECT_EQ(available["accept"], "portal");
  EXPECT_EQ(available["reason"], nullptr);
}

}  // namespace

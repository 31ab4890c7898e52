// netdetect wait end to end, in namespaces whose link the test controls: a
// state that is already there, one that comes during the wait, one that never
// comes, a stop request, and the one JSON object.
#include <signal.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <hostapi/trace_texts.h>

#include "net/cli_namespaces.h"
#include "net/cli_process.h"
#include "support/json_schema.h"

namespace {

using namespace std::chrono_literals;
using ndtest::CliProcess;
using ndtest::CliResult;
using ndtest::Url;

constexpr uint16_t kPort = 8080;

class CliWaitTest : public ndtest::CliNamespacesTest {
 protected:
  std::unique_ptr<CliProcess> Wait(std::vector<std::string> args) {
    args.insert(args.begin(), {ndtest::CliPath(), "wait", "--config", "/dev/null", "--probe", "connect"});
    return std::make_unique<CliProcess>(args, clientName());
  }
  std::string ServerUrl() const { return Url(kServerAddress, kPort); }
};

// The object has exactly the keys the schema names, with these values.
void ExpectWaitObject(const nlohmann::json& j, const std::string& until, const std::string& result) {
  EXPECT_TRUE(ndtest::MatchesJsonSchema(j.dump(), "wait"));
  EXPECT_EQ(j["until"], until);
  EXPECT_EQ(j["result"], result);
}

bool Contains(const nlohmann::json& words, const std::string& word) {
  for (const auto& w : words) {
    if (w == word) return true;
  }
  return false;
}

TEST_F(CliWaitTest, AlreadyThereReturnsAtOnce) {
  SetLink(true);
  auto server = StartServer(kPort, "");

  CliResult inet = Wait({"--server", ServerUrl(), "--json"})->Finish(60s);
  ASSERT_EQ(inet.status, 0) << inet.out << inet.err;
  EXPECT_EQ(inet.err, "");
  nlohmann::json j = nlohmann::json::parse(inet.out);  // one object, nothing else
  ExpectWaitObject(j, "internet", "available");
  EXPECT_EQ(j["server"], ServerUrl());
  EXPECT_EQ(j["probe"], "connect");
  EXPECT_TRUE(Contains(j["connection"], "LAN")) << j;
  // The first pass answers: no pause of the module's between.
  EXPECT_LT(j["waited_ms"].get<long long>(), 3000) << j;

  CliResult net = Wait({"--net", "--server", ServerUrl()})->Finish(60s);
  ASSERT_EQ(net.status, 0) << net.out << net.err;
  EXPECT_EQ(net.out.rfind("network: on (LAN", 0), 0u) << net.out;
  EXPECT_NE(net.out.find(") after "), std::string::npos) << net.out;
  EXPECT_LT(net.elapsed, 10s);

  CliResult text = Wait({"--inet", "--server", ServerUrl()})->Finish(60s);
  ASSERT_EQ(text.status, 0) << text.out << text.err;
  EXPECT_EQ(text.out.rfind("internet: reachable: " + ServerUrl() + " answered (TCP connect) after ", 0), 0u)
      << text.out;
}

struct ComingUp {
  const char* name;
  std::vector<std::string> args;
  const char* until;
};

void PrintTo(const ComingUp& c, std::ostream* os) { *os << c.name; }

class CliWaitComingUpTest : public CliWaitTest, public ::testing::WithParamInterface<ComingUp> {};

// The link comes up while the command waits: it ends within one pass of the
// module's after that (the pause is 100 ms while the network is off, and the
// probe's connection is answered at once), here with a generous margin.
TEST_P(CliWaitComingUpTest, ReturnsOnceTheLinkComesUp) {
  const ComingUp& c = GetParam();
  SetLink(false);
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--server", ServerUrl(), "--timeout", "120", "--json"});
  auto wait = Wait(args);
  // Still waiting after two seconds without a link: the object would be
  // there already if it had ended.
  std::this_thread::sleep_for(2s);
  ASSERT_FALSE(wait->WaitForOutput("}", 200ms)) << "ended before the link came up: " << wait->out();

  auto server = StartServer(kPort, "");
  SetLink(true);
  const auto up = std::chrono::steady_clock::now();
  CliResult r = wait->Finish(60s);
  const auto afterUp = std::chrono::steady_clock::now() - up;
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_LT(afterUp, 15s);
  nlohmann::json j = nlohmann::json::parse(r.out);
  ExpectWaitObject(j, c.until, "available");
  EXPECT_TRUE(Contains(j["connection"], "LAN")) << j;
}

const std::vector<ComingUp> kComingUp = {
    {"internet", {}, "internet"},
    {"network", {"--net"}, "network"},
};

INSTANTIATE_TEST_SUITE_P(Table, CliWaitComingUpTest, ::testing::ValuesIn(kComingUp),
                         [](const auto& info) { return std::string(info.param.name); });

struct NeverThere {
  const char* name;
  bool link;
  std::vector<std::string> args;
  const char* until;
  const char* reason;
};

void PrintTo(const NeverThere& c, std::ostream* os) { *os << c.name; }

class CliWaitNeverThereTest : public CliWaitTest, public ::testing::WithParamInterface<NeverThere> {};

// Nothing listens on the server's port: its host refuses the connection.
TEST_P(CliWaitNeverThereTest, GivesUpWithOneAtTheTimeOut) {
  const NeverThere& c = GetParam();
  SetLink(c.link);
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--server", ServerUrl(), "--timeout", "2"});
  CliResult r = Wait(args)->Finish(60s);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_GE(r.elapsed, 2s);
  EXPECT_LT(r.elapsed, 12s);
  EXPECT_EQ(r.out, std::string("timed out after 2 s: ") + c.reason + "\n");
  EXPECT_EQ(r.err, "");

  args.push_back("--json");
  CliResult json = Wait(args)->Finish(60s);
  EXPECT_EQ(json.status, 1) << json.out << json.err;
  nlohmann::json j = nlohmann::json::parse(json.out);
  ExpectWaitObject(j, c.until, "timed_out");
  EXPECT_GE(j["waited_ms"].get<long long>(), 2000) << j;
  EXPECT_TRUE(j["server"].is_null()) << j;
  EXPECT_TRUE(j["probe"].is_null()) << j;
}

const std::vector<NeverThere> kNeverThere = {
    {"internet_without_network", false, {}, "internet", "no network"},
    {"internet_refused", true, {}, "internet", "the server refused the connection"},
    {"network_without_link", false, {"--net"}, "network", "no network"},
};

INSTANTIATE_TEST_SUITE_P(Table, CliWaitNeverThereTest, ::testing::ValuesIn(kNeverThere),
                         [](const auto& info) { return std::string(info.param.name); });

// The time-out comes while the first pass still waits for a neighbour that
// never answers: the line says so, and the connection is already known.
TEST_F(CliWaitTest, TimeOutDuringTheFirstProbeSaysWhatItWaitedFor) {
  SetLink(true);
  const std::string silent = Url(kSilentAddress, kPort);
  CliResult r = Wait({"--server", silent, "--timeout", "0.5"})->Finish(60s);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "timed out after 0.5 s: the module's first pass had not ended: no answer yet from " + silent + "\n");

  CliResult json = Wait({"--server", silent, "--timeout", "0.5", "--json"})->Finish(60s);
  EXPECT_EQ(json.status, 1) << json.out << json.err;
  nlohmann::json j = nlohmann::json::parse(json.out);
  ExpectWaitObject(j, "internet", "timed_out");
  EXPECT_TRUE(Contains(j["connection"], "LAN")) << j;
}

// A stop request ends the wait with 130, after the module's thread ended,
// the object was closed and the module unloaded with nothing left on the
// host heap.
TEST_F(CliWaitTest, StopRequestEndsWith130AndUnloadsCleanly) {
  SetLink(false);
  auto wait = Wait({"--server", ServerUrl(), "--timeout", "0", "--verbose", "--trace", "lifecycle"});
  ASSERT_TRUE(wait->WaitForErrorOutput("netdetect: waiting for the Internet, no time-out (Ctrl-C ends)\n", 20s));
  wait->Signal(SIGINT);
  CliResult r = wait->Finish(30s);
  EXPECT_EQ(r.status, 130) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("stopped by SIGINT after ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("before the Internet was available\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(hostapi::trace::kThreadFinished.format), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("netdetect: stopped by SIGINT: unsubscribed, object closed, module unloaded, 0 block(s) "
                       "left on the host heap\n"),
            std::string::npos)
      << r.err;
}

TEST_F(CliWaitTest, StopRequestInJsonSaysInterrupted) {
  SetLink(false);
  auto wait = Wait({"--net", "--server", ServerUrl(), "--json", "--verbose"});
  ASSERT_TRUE(wait->WaitForErrorOutput("(Ctrl-C ends)\n", 20s));
  wait->Signal(SIGTERM);
  CliResult r = wait->Finish(30s);
  EXPECT_EQ(r.status, 130) << r.out << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  ExpectWaitObject(j, "network", "interrupted");
  EXPECT_TRUE(j["server"].is_null()) << j;
}

// A terminal shows what the wait is doing; --json keeps it quiet.
TEST_F(CliWaitTest, ProgressLineOnATerminalOnly) {
  SetLink(true);
  std::vector<std::string> args = {ndtest::CliPath(), "wait", "--config", "/dev/null", "--probe", "connect",
                                   "--server", ServerUrl(), "--timeout", "2"};
  CliResult shown = CliProcess(args, clientName(), CliProcess::Output::kTerminal).Finish(60s);
  EXPECT_EQ(shown.status, 1) << shown.out;
  EXPECT_NE(shown.out.find("waiting for the Internet: the server refused the connection ... 1 s"), std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("timed out after 2 s: the server refused the connection"), std::string::npos)
      << shown.out;

  args.push_back("--json");
  CliResult quiet = CliProcess(args, clientName(), CliProcess::Output::kTerminal).Finish(60s);
  EXPECT_EQ(quiet.status, 1) << quiet.out;
  EXPECT_EQ(quiet.out.find(" ... "), std::string::npos) << quiet.out;
}

}  // namespace

// netdetect check with several servers, asked staggered: on a link whose
// dropped addresses lose every packet (their neighbour entries point at a
// hardware address nobody has), beside servers that answer.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/cli_namespaces.h"
#include "net/cli_process.h"
#include "support/json_schema.h"
#include "support/netns.h"

namespace {

using namespace std::chrono_literals;
using ndtest::CliProcess;
using ndtest::CliResult;
using ndtest::Url;

// The module's bound of a connection attempt that nothing answers.
constexpr auto kConnectBound = 21s;

class CliStaggerTest : public ndtest::CliNamespacesTest {
 protected:
  void SetUp() override {
    CliNamespacesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetLink(true);
  }

  // An address on the link whose packets are lost: http://ADDRESS/.
  std::string Dropped(int n) {
    const std::string address = "10.77.0." + std::to_string(20 + n);
    EXPECT_TRUE(m_pClient->Ip({"neigh", "replace", address, "lladdr", "02:00:5e:00:53:01", "dev", m_Veth.inner,
                               "nud", "permanent"}));
    return "http://" + address + "/";
  }

  std::unique_ptr<CliProcess> Start(const std::vector<std::string>& servers, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {ndtest::CliPath(), "check", "--config", "/dev/null"});
    for (const std::string& url : servers) args.insert(args.end(), {"--server", url});
    return std::make_unique<CliProcess>(args, clientName());
  }

  // Nothing of the command is left in its namespace once it answered.
  void ExpectNothingLeft() {
    std::string pids;
    EXPECT_EQ(ndtest::RunProgram({"ip", "netns", "pids", clientName()}, &pids), 0);
    EXPECT_EQ(pids, "");
  }
};

nlohmann::json Json(const CliResult& r) {
  EXPECT_TRUE(ndtest::MatchesJsonSchema(r.out, "check")) << r.out;
  return nlohmann::json::parse(r.out);
}

// Three servers that drop everything answer in one connection bound plus
// two delays, not three bounds, and say what one after another would.
TEST_F(CliStaggerTest, ServersThatDropEverythingAnswerInTheTimeOfOne) {
  const std::vector<std::string> servers = {Dropped(0), Dropped(1), Dropped(2)};
  // Text and JSON side by side: each takes a connection bound.
  auto text = Start(servers);
  auto json = Start(servers, {"--json"});
  const CliResult t = text->Finish(60s);
  const CliResult j = json->Finish(60s);
  for (const CliResult* r : {&t, &j}) {
    EXPECT_EQ(r->status, 1) << r->out << r->err;
    EXPECT_GE(r->elapsed, kConnectBound - 1s);
    EXPECT_LT(r->elapsed, 23s) << "the servers were asked one after another";
    EXPECT_EQ(r->err, "");
  }
  // The bound is the kernel's SYN retries: a loaded machine gives 21.0 to
  // 21.9 s, so the tenths are not part of what is checked.
  std::string lines = "internet:  not reachable: no server answered in time\n";
  for (const std::string& url : servers) {
    lines += "           " + url + R"( \()" + url.substr(7, url.size() - 8) +
             R"(:80\): no answer, gave up after 2[12]\.[0-9] s\n)";
  }
  EXPECT_TRUE(std::regex_search(t.out, std::regex(lines))) << t.out;

  const nlohmann::json out = Json(j);
  const nlohmann::json& attempts = out["internet"]["attempts"];
  ASSERT_EQ(attempts.size(), 3u) << j.out;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(attempts[i]["url"], servers[i]);
    EXPECT_EQ(attempts[i]["result"], "timed_out");
    EXPECT_EQ(attempts[i]["error"], 10060);
    EXPECT_EQ(attempts[i]["side_by_side"], true);
    EXPECT_EQ(attempts[i]["under_way"], false);
    // Asked a delay after the one before.
    EXPECT_GE(attempts[i]["asked_ms"].get<int>(), 250 * static_cast<int>(i));
    EXPECT_LT(attempts[i]["asked_ms"].get<int>(), 250 * static_cast<int>(i) + 200);
  }
  EXPECT_EQ(out["internet"]["not_asked"], nlohmann::json::array());
  EXPECT_EQ(out["stagger_ms"], 250);
}

// The first server answering within the delay is the only one asked: the
// check makes exactly one request.
TEST_F(CliStaggerTest, FirstServerAnsweringIsTheOnlyRequest) {
  auto first = StartServer(8080, ndtest::kHttpOk);
  auto second = StartServer(8081, ndtest::kHttpOk);
  auto third = StartServer(8082, ndtest::kHttpOk);
  const std::vector<std::string> servers = {Url(kServerAddress, 8080), Url(kServerAddress, 8081),
                                            Url(kServerAddress, 8082)};
  const CliResult r = Start(servers, {"--json"})->Finish(60s);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const nlohmann::json out = Json(r);
  ASSERT_EQ(out["internet"]["attempts"].size(), 1u) << r.out;
  EXPECT_EQ(out["internet"]["attempts"][0]["side_by_side"], false);
  EXPECT_EQ(out["internet"]["not_asked"], (nlohmann::json{servers[1], servers[2]}));
  EXPECT_TRUE(first->WaitForConnections(1, 0));
  // Half a second for a connection the command made to reach a server's
  // thread.
  EXPECT_FALSE(second->WaitForConnections(1, 0, 500)) << "a second server was asked";
  EXPECT_FALSE(third->WaitForConnections(1, 0, 100)) << "a third server was asked";
  EXPECT_EQ(first->Accepted(), 1);
}

// A dropping first server: the second, asked after the delay, answers, and
// the command ends at once without waiting for the first's call.
TEST_F(CliStaggerTest, ALaterServerAnsweringEndsTheCheckWithoutWaitingForTheFirst) {
  auto answering = StartServer(8080, ndtest::kHttpOk);
  auto notAsked = StartServer(8081, ndtest::kHttpOk);
  const std::vector<std::string> servers = {Dropped(0), Url(kServerAddress, 8080), Url(kServerAddress, 8081)};
  auto text = Start(servers);
  auto json = Start(servers, {"--json"});
  const CliResult t = text->Finish(60s);
  const CliResult j = json->Finish(60s);
  for (const CliResult* r : {&t, &j}) {
    EXPECT_EQ(r->status, 0) << r->out << r->err;
    EXPECT_LT(r->elapsed, 5s) << "the command waited for the first server's call";
    EXPECT_EQ(r->err, "");
  }
  EXPECT_NE(t.out.find("internet:  reachable: " + servers[1] + " answered (TCP connect)\n"), std::string::npos)
      << t.out;
  const nlohmann::json out = Json(j);
  const nlohmann::json& attempts = out["internet"]["attempts"];
  ASSERT_EQ(attempts.size(), 2u) << j.out;
  EXPECT_EQ(attempts[0]["result"], "no_answer");
  EXPECT_EQ(attempts[0]["under_way"], true);
  EXPECT_EQ(attempts[0]["side_by_side"], true);
  EXPECT_EQ(attempts[1]["result"], "answered");
  EXPECT_EQ(attempts[1]["side_by_side"], true);
  EXPECT_EQ(out["internet"]["evidence"]["url"], servers[1]);
  EXPECT_EQ(out["internet"]["not_asked"], nlohmann::json{servers[2]});
  EXPECT_EQ(answering->Accepted(), 2);  // one per run
  EXPECT_EQ(notAsked->Accepted(), 0);
  ExpectNothingLeft();
}

// Below full the lines say which server was still being asked and which
// were never asked: here a refusal is enough (--accept local).
TEST_F(CliStaggerTest, BelowFullTheLinesSayWhatWasNotWaitedForAndNotAsked) {
  const std::vector<std::string> servers = {Dropped(0), Url(kServerAddress, 8081), Dropped(1)};
  const CliResult r = Start(servers, {"--accept", "local"})->Finish(60s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_LT(r.elapsed, 5s);
  const std::string lines = "           " + servers[0] + " (10.77.0.20:80): no answer yet after 0.";
  EXPECT_NE(r.out.find(lines), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" s, not waited for\n           " + servers[1] + " (10.77.0.2:8081): connection refused\n"
                       "           " + servers[2] + ": not asked\n"),
            std::string::npos)
      << r.out;
  ExpectNothingLeft();
}

// The delay at its edges: 0 asks every server at once; one past the time-out
// asks them one after another, as a single sweep would.
TEST_F(CliStaggerTest, DelayZeroAsksAllAtOnceAndALongOneAsksInTurn) {
  const std::vector<std::string> servers = {Dropped(0), Dropped(1), Dropped(2)};
  const CliResult all = Start(servers, {"--json", "--stagger", "0", "--timeout", "1"})->Finish(30s);
  ASSERT_EQ(all.status, 1) << all.out << all.err;
  const nlohmann::json out = Json(all);
  const nlohmann::json& together = out["internet"]["attempts"];
  ASSERT_EQ(together.size(), 3u) << all.out;
  for (const auto& attempt : together) {
    EXPECT_LT(attempt["asked_ms"].get<int>(), 100) << all.out;
    EXPECT_EQ(attempt["under_way"], true);
  }

  const CliResult turn = Start(servers, {"--stagger", "3600", "--timeout", "1"})->Finish(30s);
  ASSERT_EQ(turn.status, 1) << turn.out << turn.err;
  EXPECT_NE(turn.out.find("internet:  not reachable: timed out after 1 s: no answer yet from " + servers[0] +
                          ", 2 server(s) not tried\n"),
            std::string::npos)
      << turn.out;
  EXPECT_NE(turn.out.find("           " + servers[2] + ": not tried\n"), std::string::npos) << turn.out;
  ExpectNothingLeft();
}

size_t Entries(const std::filesystem::path& folder) {
  size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::end(it);
       it.increment(error)) {
    ++count;
  }
  return count;
}

// A thousand servers that drop everything, all due at once: the calls under
// way, and so the threads and sockets, stay at the bound of 16; the
// time-out ends the check at once, naming the rest as not tried.
TEST_F(CliStaggerTest, AThousandServersKeepTheCallsUnderWayBounded) {
  const std::string dropped = Dropped(0);
  std::vector<std::string> servers;
  for (int port = 1000; port < 2000; ++port) servers.push_back(Url(dropped.substr(7, dropped.size() - 8), port));
  auto process = Start(servers, {"--json", "--stagger", "0", "--timeout", "2"});
  std::this_thread::sleep_for(1s);
  const std::string proc = "/proc/" + std::to_string(process->pid());
  const size_t threads = Entries(proc + "/task");
  const size_t files = Entries(proc + "/fd");
  const CliResult r = process->Finish(30s);
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_LT(r.elapsed, 5s);
  EXPECT_EQ(r.err, "");
  // The calls' 16, the main thread, the stop requests' listener.
  EXPECT_LE(threads, 16u + 4) << threads << " threads";
  EXPECT_LE(files, 16u + 16) << files << " open files";
  const nlohmann::json out = Json(r);
  EXPECT_EQ(out["internet"]["attempts"].size(), 16u);
  EXPECT_EQ(out["internet"]["not_asked"].size(), 1000u - 16);
  ExpectNothingLeft();
}

// A stop request while several calls are under way ends the check at once,
// with status 130 and what it knew.
TEST_F(CliStaggerTest, AStopRequestWhileCallsAreUnderWayEndsAtOnce) {
  const std::vector<std::string> servers = {Dropped(0), Dropped(1), Dropped(2)};
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    auto process = Start(servers);
    std::this_thread::sleep_for(1s);  // the third call began at 0.5 s
    process->Signal(signal);
    const CliResult r = process->Finish(30s);
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_LT(r.elapsed, 3s);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("internet:  not reachable: stopped by SIG" + std::string(sigabbrev_np(signal)) +
                         ": no answer yet from " + servers[0] + ", " + servers[1] + ", " + servers[2] + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("addresses: not asked (the check was stopped)\n"), std::string::npos) << r.out;
    ExpectNothingLeft();
  }
}

}  // namespace

// Stop requests of watch and wait whatever the command inherited, and a
// second request while the shutdown waits for a black-holed probe; a
// reader of watch's output that goes away stops it like Ctrl-C does.
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/cli_namespaces.h"
#include "net/cli_process.h"
#include "support/netns.h"
#include "support/script_peer.h"

namespace {

using namespace std::chrono_literals;
using ndtest::CliProcess;
using ndtest::CliResult;
using ndtest::Url;

// Runs the rest of its command line with SIGINT and SIGTERM blocked, as a
// wrapper that blocks them and then execs would.
const std::vector<std::string> kBlockingStops = {
    "perl", "-e", "use POSIX; sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGINT, SIGTERM)) or die; exec @ARGV or die"};

class CliStopTest : public ndtest::CliNamespacesTest {
 protected:
  std::unique_ptr<CliProcess> Run(const std::string& command, std::vector<std::string> args,
                                  std::vector<std::string> before = {},
                                  CliProcess::Output output = CliProcess::Output::kPipes) {
    args.insert(args.begin(), {ndtest::CliPath(), command, "--config", "/dev/null", "--probe", "connect"});
    args.insert(args.begin(), before.begin(), before.end());
    return std::make_unique<CliProcess>(args, clientName(), output);
  }
};

struct Inherited {
  const char* command;
  int signal;
  int status;
};

TEST_F(CliStopTest, BlockedStopSignalsAreTakenAnyway) {
  SetLink(true);
  const Inherited cases[] = {{"wait", SIGTERM, 130}, {"wait", SIGINT, 130}, {"watch", SIGTERM, 0}};
  for (const Inherited& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + sigabbrev_np(c.signal));
    std::vector<std::string> args = {"--server", "http://127.0.0.1:1/", "--verbose"};
    if (std::string(c.command) == "wait") args.insert(args.end(), {"--timeout", "0"});
    auto process = Run(c.command, args, kBlockingStops);
    ASSERT_TRUE(process->WaitForErrorOutput("(Ctrl-C ends)\n", 20s));
    process->Signal(c.signal);
    CliResult r = process->Finish(10s);
    EXPECT_EQ(r.status, c.status) << r.err;
  }
}

// The shutdown waits for the probe of a server on the link that never
// answers (up to 21 s); a second request a second later ends it at once
// with the status of ending at once, saying what it skipped.
TEST_F(CliStopTest, ASecondRequestEndsTheShutdownAtOnce) {
  SetLink(true);
  const Inherited cases[] = {{"wait", SIGINT, 6}, {"wait", SIGTERM, 6}, {"watch", SIGINT, 6}};
  for (const Inherited& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + sigabbrev_np(c.signal));
    std::vector<std::string> args = {"--server", Url(kSilentAddress, 80), "--verbose"};
    if (std::string(c.command) == "wait") args.insert(args.end(), {"--timeout", "0"});
    auto process = Run(c.command, args);
    ASSERT_TRUE(process->WaitForErrorOutput("(Ctrl-C ends)\n", 20s));
    std::this_thread::sleep_for(500ms);  // the probe is under way
    process->Signal(c.signal);
    std::this_thread::sleep_for(1s);
    const auto second = std::chrono::steady_clock::now();
    process->Signal(c.signal);
    CliResult r = process->Finish(30s);
    EXPECT_LT(std::chrono::steady_clock::now() - second, 3s);
    // watch's shutdown may have ended before the second request came.
    if (r.err.find("module unloaded") != std::string::npos) continue;
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(std::string("netdetect: second SIG") + sigabbrev_np(c.signal) +
                         ": ending at once, without waiting for the probe under way or unloading the module\n"),
              std::string::npos)
        << r.err;
  }
}

// Each way into the shutdown, then a stop request while it waits for the
// black-holed probe: whatever began the shutdown (wait's time-out, a first
// request of any kind), the request ends the command at once with the
// status of ending at once.
struct StopPair {
  const char* command;
  int first;  // 0: wait's time-out of 2 s
  int request;
};

class CliStopPairTest : public CliStopTest, public ::testing::WithParamInterface<StopPair> {};

TEST_P(CliStopPairTest, ARequestDuringTheShutdownEndsAtOnce) {
  const StopPair& c = GetParam();
  SetLink(true);
  std::vector<std::string> args = {"--server", Url(kSilentAddress, 80), "--verbose"};
  if (std::string(c.command) == "wait") args.insert(args.end(), {"--timeout", c.first == 0 ? "2" : "0"});
  auto process = Run(c.command, args);
  ASSERT_TRUE(process->WaitForErrorOutput("(Ctrl-C ends)\n", 20s));
  std::this_thread::sleep_for(500ms);  // the probe is under way
  if (c.first != 0) process->Signal(c.first);
  std::this_thread::sleep_for(c.first == 0 ? 2500ms : 1s);
  const auto request = std::chrono::steady_clock::now();
  process->Signal(c.request);
  CliResult r = process->Finish(30s);
  EXPECT_LT(std::chrono::steady_clock::now() - request, 3s);
  EXPECT_EQ(r.status, 6) << r.err;
  const std::string said = c.first == 0 ? std::string("netdetect: SIG") + sigabbrev_np(c.request) + " while stopping"
                                        : std::string("netdetect: second SIG") + sigabbrev_np(c.request);
  EXPECT_NE(r.err.find(said + ": ending at once"), std::string::npos) << r.err;
}

std::string PairName(const ::testing::TestParamInfo<StopPair>& info) {
  const StopPair& c = info.param;
  return std::string(c.command) + "_" + (c.first == 0 ? "TimeOut" : sigabbrev_np(c.first)) + "_" +
         sigabbrev_np(c.request);
}

INSTANTIATE_TEST_SUITE_P(Pairs, CliStopPairTest,
                         ::testing::Values(StopPair{"wait", 0, SIGINT}, StopPair{"wait", 0, SIGTERM},
                                           StopPair{"wait", 0, SIGHUP}, StopPair{"wait", SIGHUP, SIGINT},
                                           StopPair{"wait", SIGINT, SIGHUP}, StopPair{"watch", SIGHUP, SIGTERM},
                                           StopPair{"watch", SIGTERM, SIGHUP}),
                         PairName);

// SIGHUP (a terminal that went away) stops as SIGTERM does; started
// ignoring it (nohup), the command keeps ignoring it.
TEST_F(CliStopTest, SighupStopsUnlessItWasIgnored) {
  SetLink(true);
  const Inherited cases[] = {{"wait", SIGHUP, 130}, {"watch", SIGHUP, 0}};
  for (const Inherited& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<std::string> args = {"--server", "http://127.0.0.1:1/", "--verbose"};
    if (std::string(c.command) == "wait") args.insert(args.end(), {"--timeout", "0"});
    auto process = Run(c.command, args);
    ASSERT_TRUE(process->WaitForErrorOutput("(Ctrl-C ends)\n", 20s));
    process->Signal(SIGHUP);
    CliResult r = process->Finish(10s);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find("stopped by SIGHUP"), std::string::npos) << r.err;
  }
  auto ignoring = Run("watch", {"--server", "http://127.0.0.1:1/", "--verbose"}, {"nohup"});
  ASSERT_TRUE(ignoring->WaitForErrorOutput("(Ctrl-C ends)\n", 20s));
  ignoring->Signal(SIGHUP);
  EXPECT_FALSE(ignoring->WaitForErrorOutput("stopped by", 1s));
  ignoring->Signal(SIGINT);
  EXPECT_EQ(ignoring->Finish(10s).status, 0);
}

TEST_F(CliStopTest, TheFirstRequestSaysAtOnceWhatTheShutdownWaitsFor) {
  SetLink(true);
  auto process = Run("wait", {"--server", Url(kSilentAddress, 80), "--timeout", "0"}, {}, CliProcess::Output::kTerminal);
  ASSERT_TRUE(process->WaitForOutput("probing", 20s)) << process->out();
  process->Signal(SIGINT);
  EXPECT_TRUE(process->WaitForOutput("netdetect: stopping: waiting for the probe under way, up to ", 2s))
      << process->out();
  process->Signal(SIGINT);
  CliResult r = process->Finish(10s);
  EXPECT_EQ(r.status, 6) << r.out;
}

// The reader takes one line and goes away while the program still runs:
// watch stops as at Ctrl-C, ends the program, and tells it by its status.
TEST_F(CliStopTest, AClosedOutputStopsWatchThroughItsShutdown) {
  SetLink(true);
  char pattern[] = "/tmp/ndstop-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string program = dir + "/slow";
  std::ofstream(program) << "#!/bin/sh\necho $$ >> " << dir << "/pids\nsleep 30\n";
  chmod(program.c_str(), 0755);
  const std::string script = "\"$@\" | (read line; sleep 1); echo \"watch ended with ${PIPESTATUS[0]}\" >&2";
  auto process = Run("watch", {"--json", "--server", "http://127.0.0.1:1/", "--exec", program},
                     {"bash", "-c", script, "bash"});
  CliResult r = process->Finish(30s);
  EXPECT_NE(r.err.find("watch ended with 74\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cannot write to standard output"), std::string::npos) << r.err;
  std::ifstream in(dir + "/pids");
  int count = 0;
  for (pid_t pid; in >> pid; ++count) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.empty() || text[text.rfind(')') + 2] == 'Z') << "program " << pid << " outlived watch";
  }
  EXPECT_GE(count, 1);
  ndtest::RunProgram({"rm", "-rf", dir});
}

// The shutdown that lost output began waits for a program that ignores
// SIGTERM: a request then ends watch at once, and the program with it.
TEST_F(CliStopTest, ARequestAfterTheOutputClosedEndsAtOnce) {
  SetLink(true);
  char pattern[] = "/tmp/ndstop-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string program = dir + "/stubborn";
  // $PPID is watch: the test's request goes to it, not to the shell around it.
  std::ofstream(program) << "#!/bin/sh\ntrap '' TERM\necho $$ >> " << dir << "/pids\necho $PPID > " << dir
                         << "/watch\nsleep 60\n";
  chmod(program.c_str(), 0755);
  const std::string script = "\"$@\" | (read line; sleep 1); echo \"watch ended with ${PIPESTATUS[0]}\" >&2";
  auto process = Run("watch", {"--json", "--server", "http://127.0.0.1:1/", "--exec", program},
                     {"bash", "-c", script, "bash"});
  ASSERT_TRUE(process->WaitForErrorOutput("cannot write to standard output", 30s));
  pid_t watch = 0;
  std::ifstream(dir + "/watch") >> watch;
  ASSERT_GT(watch, 0);
  kill(watch, SIGINT);  // in the program's grace
  CliResult r = process->Finish(30s);
  EXPECT_NE(r.err.find("watch ended with 6\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("netdetect: SIGINT while stopping: ending at once"), std::string::npos) << r.err;
  std::ifstream in(dir + "/pids");
  int count = 0;
  for (pid_t pid; in >> pid; ++count) {
    bool ended = false;
    for (int i = 0; i < 20 && !ended; ++i) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      ended = text.empty() || text[text.rfind(')') + 2] == 'Z';
      if (!ended) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(ended) << "program " << pid << " outlived watch";
  }
  EXPECT_GE(count, 1);
  ndtest::RunProgram({"rm", "-rf", dir});
}

// check --timeout: at the bound the answer says what was known, without
// waiting for the probe of the server that never answers.
TEST_F(CliStopTest, CheckAtItsTimeOutTellsWhatItKnowsAtOnce) {
  SetLink(true);
  const std::string silent = Url(kSilentAddress, 80);
  const std::string later = Url(kServerAddress, 81);
  const auto start = std::chrono::steady_clock::now();
  // Asked one after another (a delay past the time-out): the later server
  // is never reached.
  CliResult r =
      Run("check", {"--timeout", "1", "--stagger", "5", "--server", silent, "--server", later})->Finish(30s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("internet:  not reachable: timed out after 1 s: no answer yet from " + silent +
                       ", 1 server(s) not tried\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("           " + later + ": not tried\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("addresses: not asked (the check timed out)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  CliResult json = Run("check", {"--timeout", "0.5", "--json", "--server", silent})->Finish(30s);
  EXPECT_EQ(json.status, 1) << json.err;
  EXPECT_NE(json.out.find("\"reason\":\"timed out after 0.5 s: no answer yet from " + silent + "\""),
            std::string::npos)
      << json.out;
}

// A server that took the connection and the request and never replies:
// at check's time-out the answer says so, and the probe under way is http;
// wait's "probe" names what answered as its evidence does.
TEST_F(CliStopTest, WhatASilentServerShowedIsToldAsItIs) {
  SetLink(true);
  ndtest::ScriptPeer silent = ndtest::ScriptPeer::Http(m_pServer->name(), kServerAddress, 80, "",
                                                       ndtest::ScriptPeer::Reply::kSilent);
  const std::string url = Url(kServerAddress, 80);
  CliResult text = Run("check", {"--timeout", "2", "--probe", "http", "--server", url})->Finish(30s);
  EXPECT_EQ(text.status, 1) << text.err;
  EXPECT_NE(text.out.find("timed out after 2 s: no reply yet from " + url + " (connected, HTTP request sent)"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("): connected, HTTP request sent, no reply yet\n"), std::string::npos) << text.out;
  CliResult json = Run("check", {"--timeout", "2", "--json", "--probe", "http", "--server", url})->Finish(30s);
  const nlohmann::json out = nlohmann::json::parse(json.out);
  EXPECT_EQ(out["internet"]["attempts"][0]["probe"], "http") << json.out;

  CliResult wait =
      Run("wait", {"--json", "--accept", "limited", "--probe", "http", "--server", url, "--timeout", "30"})->Finish(60s);
  ASSERT_EQ(wait.status, 0) << wait.out << wait.err;
  const nlohmann::json waited = nlohmann::json::parse(wait.out);
  EXPECT_EQ(waited["evidence"]["answered_by"], "connect") << wait.out;
  EXPECT_EQ(waited["probe"], waited["evidence"]["answered_by"]) << wait.out;
}

}  // namespace

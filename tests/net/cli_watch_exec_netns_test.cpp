// netdetect watch --exec: the program runs once per printed event, in the
// order printed, one at a time, with the event in its argument and
// environment exactly as --json gives it; failures and hangs are reported
// and never end watch; Ctrl-C gives a running program a grace and then
// kills it and what it started; a program that cannot run is refused before
// the module is loaded.
//
// The programs are small shell scripts the test writes: the test's program
// may be a script, while watch itself starts it without a shell.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/cli_namespaces.h"
#include "net/cli_process.h"
#include "support/netns.h"

namespace {

using namespace std::chrono_literals;
using ndtest::CliProcess;
using ndtest::CliResult;
using ndtest::Url;

using ndtest::kHttpOk;

// How many events wait for a running program (EventRunner::kMaxWaiting).
constexpr size_t EventRunnerBound() { return 64; }

// One line per run of the program: the count of its arguments, its first
// argument, then the four variables; tab-separated.
constexpr const char* kRecordLine =
    "printf '%s\\t%s\\t%s\\t%s\\t%s\\t%s\\n' \"$#\" \"$1\" \"$NETDETECT_EVENT\" \"$NETDETECT_TIME\" "
    "\"$NETDETECT_SERVER\" \"$NETDETECT_REASON\" >> \"$(dirname \"$0\")/log\"\n";

// A folder of the test's own with the program and the log it writes;
// removed with the test, also when it fails.
class ProgramDir {
 public:
  ProgramDir() {
    char pattern[] = "/tmp/ndexec-XXXXXX";
    m_strPath = mkdtemp(pattern);
  }
  ~ProgramDir() { ndtest::RunProgram({"rm", "-rf", m_strPath}); }

  // An executable shell script `name` in the folder with `body` after its
  // first line.
  std::string Script(const std::string& name, const std::string& body) const {
    std::string path = m_strPath + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string Log() const {
    std::ifstream in(m_strPath + "/log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(Log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  const std::string& path() const { return m_strPath; }

 private:
  std::string m_strPath;
};

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  while (fields.size() < 6) fields.emplace_back();  // empty values at the end
  return fields;
}

std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// The runs for `event`, in order, each as its fields.
std::vector<std::vector<std::string>> RunsFor(const ProgramDir& dir, const std::string& event) {
  std::vector<std::vector<std::string>> runs;
  for (const std::string& line : dir.LogLines()) {
    if (Fields(line)[1] == event) runs.push_back(Fields(line));
  }
  return runs;
}

// Reads the command's output while waiting for `done`; false when the bound
// passed first.
template <typename Done>
bool WaitUntil(CliProcess& watch, Done done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    watch.WaitForOutput(std::string(1, '\0'), 100ms);  // never printed: reads for 100 ms
  }
  return true;
}

class CliWatchExecTest : public ndtest::CliNamespacesTest {
 protected:
  // `before` is a program that runs watch with the rest of the command line
  // after it (a wrapper that changes what watch inherits), or empty.
  std::unique_ptr<CliProcess> Watch(std::vector<std::string> args, const std::vector<std::string>& env = {},
                                    std::vector<std::string> before = {},
                                    CliProcess::Output output = CliProcess::Output::kPipes) {
    args.insert(args.begin(), {ndtest::CliPath(), "watch", "--config", "/dev/null", "--probe", "connect"});
    args.insert(args.begin(), before.begin(), before.end());
    return std::make_unique<CliProcess>(args, clientName(), output, env);
  }

  ProgramDir m_Dir;
};

// The runs recorded in the log are the printed events, in order, each with
// the values --json printed; events printed but not run are only those that
// watch said it dropped on the stop.
void ExpectRunsMatchPrintedEvents(const ProgramDir& dir, const CliResult& r) {
  std::vector<nlohmann::json> printed = JsonLines(r.out);
  std::vector<std::string> runs = dir.LogLines();
  ASSERT_LE(runs.size(), printed.size()) << dir.Log() << r.out;
  for (size_t i = 0; i < runs.size(); ++i) {
    std::vector<std::string> f = Fields(runs[i]);
    const nlohmann::json& j = printed[i];
    EXPECT_EQ(f[0], "1") << runs[i];
    EXPECT_EQ(f[1], j["event"]) << i << ": " << runs[i] << "\n" << r.out;
    EXPECT_EQ(f[2], j["event"]) << runs[i];
    EXPECT_EQ(f[3], j["time"]) << runs[i];
    EXPECT_EQ(f[4], j.value("server", "")) << runs[i];
    EXPECT_EQ(f[5], j.value("reason", "")) << runs[i];
  }
  const size_t dropped = printed.size() - runs.size();
  if (dropped != 0) {
    EXPECT_NE(r.err.find(std::to_string(dropped) + " waiting event(s) dropped on SIGINT"), std::string::npos)
        << r.err;
  }
}

TEST_F(CliWatchExecTest, RunsOncePerPrintedEventInOrderWhileTheLinkGoesDownAndUp) {
  SetLink(true);
  auto server = StartServer(8080, kHttpOk);
  const std::string url = Url(kServerAddress, 8080);
  m_Dir.Script("record-event", kRecordLine);
  // Found on PATH, as a command is.
  auto watch = Watch({"--json", "--inet", "--server", url, "--exec", "record-event"},
                     {"PATH=" + m_Dir.path() + ":" + std::getenv("PATH")});
  ASSERT_TRUE(watch->WaitForOutput("internet_available", 30s)) << watch->out();

  SetLink(false);
  ASSERT_TRUE(watch->WaitForOutput("network_unavailable", 30s)) << watch->out();
  SetLink(true);
  ASSERT_TRUE(WaitUntil(*watch, [&] { return RunsFor(m_Dir, "internet_available").size() >= 2; }, 30s))
      << watch->out() << m_Dir.Log();

  watch->Signal(SIGINT);
  CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectRunsMatchPrintedEvents(m_Dir, r);
  // Up, down, up again: by the times the program was given.
  std::vector<std::vector<std::string>> down = RunsFor(m_Dir, "network_unavailable");
  std::vector<std::vector<std::string>> internet = RunsFor(m_Dir, "internet_available");
  ASSERT_FALSE(down.empty()) << m_Dir.Log();
  EXPECT_LT(internet.front()[3], down.front()[3]) << m_Dir.Log();
  EXPECT_GT(internet.back()[3], down.back()[3]) << m_Dir.Log();
  EXPECT_GT(RunsFor(m_Dir, "network_available").back()[3], down.back()[3]) << m_Dir.Log();
  EXPECT_EQ(internet.front()[4], url);
}

TEST_F(CliWatchExecTest, ASlowProgramRunsOneAtATimeAndEveryWaitingEventFollowsInOrder) {
  SetLink(true);
  auto server = StartServer(8080, kHttpOk);
  // The first pass brings the poll notice, the network and the Internet at
  // once; each run takes a second.
  std::string program = m_Dir.Script("slow", std::string("echo \"start $1\" >> \"$(dirname \"$0\")/order\"\n") +
                                                 "sleep 1\n" + kRecordLine +
                                                 "echo \"end $1\" >> \"$(dirname \"$0\")/order\"\n");
  auto watch = Watch({"--json", "--verbose", "--inet", "--server", Url(kServerAddress, 8080), "--exec", program});
  ASSERT_TRUE(watch->WaitForOutput("internet_available", 30s)) << watch->out();
  const size_t printedBeforeFirstEnd = JsonLines(watch->out()).size();
  ASSERT_GE(printedBeforeFirstEnd, 3u) << watch->out();
  ASSERT_TRUE(WaitUntil(*watch, [&] { return m_Dir.LogLines().size() >= printedBeforeFirstEnd; }, 30s))
      << watch->out() << m_Dir.Log();

  watch->Signal(SIGINT);
  CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectRunsMatchPrintedEvents(m_Dir, r);
  // Strictly one after the other: every start is followed by its own end.
  std::ifstream in(m_Dir.path() + "/order");
  std::vector<std::string> order;
  for (std::string line; std::getline(in, line);) order.push_back(line);
  for (size_t i = 0; i + 1 < order.size(); i += 2) {
    ASSERT_EQ(order[i].rfind("start ", 0), 0u) << i;
    EXPECT_EQ(order[i + 1], "end " + order[i].substr(6)) << i;
  }
}

struct Failure {
  const char* name;
  const char* ending;    // the script's last line
  const char* reported;  // what watch says, before " for EVENT"
};

const Failure kFailures[] = {
    {"exit_status", "exit 3\n", "exited with status 3"},
    // watch's threads block SIGTERM; the program must not inherit that.
    {"signal", "kill -TERM $$\n", "was killed by SIGTERM"},
};

void PrintTo(const Failure& failure, std::ostream* os) { *os << failure.name; }

class CliWatchExecFailureTest : public CliWatchExecTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(CliWatchExecFailureTest, IsReportedForEachEventAndWatchGoesOn) {
  SetLink(true);
  auto server = StartServer(8080, kHttpOk);
  std::string program = m_Dir.Script("failing", std::string(kRecordLine) + GetParam().ending);
  auto watch = Watch({"--json", "--verbose", "--inet", "--server", Url(kServerAddress, 8080), "--exec", program});
  ASSERT_TRUE(watch->WaitForOutput("internet_available", 30s)) << watch->out();
  const size_t printed = JsonLines(watch->out()).size();
  ASSERT_TRUE(WaitUntil(*watch, [&] { return m_Dir.LogLines().size() >= printed; }, 30s)) << m_Dir.Log();

  watch->Signal(SIGINT);
  CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectRunsMatchPrintedEvents(m_Dir, r);
  for (const nlohmann::json& event : JsonLines(r.out)) {
    EXPECT_NE(r.err.find("netdetect: " + program + " " + GetParam().reported + " for " +
                         event["event"].get<std::string>() + "\n"),
              std::string::npos)
        << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CliWatchExecFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliWatchExecTest, ShellMetacharactersOfAServerUrlArriveVerbatim) {
  SetLink(true);
  auto server = StartServer(8080, kHttpOk);
  const std::string marker = m_Dir.path() + "/substituted";
  const std::string url = "http://" + std::string(kServerAddress) + ":8080/$(touch${IFS}" + marker + ");`touch${IFS}" +
                          marker + "`'\"|&<>*?\\$HOME";
  m_Dir.Script("record-event", kRecordLine);
  auto watch = Watch({"--json", "--inet", "--server", url, "--exec", m_Dir.path() + "/record-event"});
  ASSERT_TRUE(WaitUntil(*watch, [&] { return !RunsFor(m_Dir, "internet_available").empty(); }, 30s))
      << watch->out() << m_Dir.Log();
  watch->Signal(SIGINT);
  CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectRunsMatchPrintedEvents(m_Dir, r);
  EXPECT_EQ(RunsFor(m_Dir, "internet_available").front()[4], url);
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a shell ran the server's text";
}

TEST_F(CliWatchExecTest, CtrlCGivesARunningProgramItsGraceThenKillsItAndWhatItStarted) {
  SetLink(true);
  auto server = StartServer(8080, kHttpOk);
  // The script's own child, sleep, holds watch's output open: only a kill
  // of the whole group lets watch's streams end.
  // It ignores the SIGTERM that comes first, and so does its sleep.
  std::string program = m_Dir.Script("hanging", std::string("trap '' TERM\n") + kRecordLine +
                                                    "sleep 120\necho finished >> \"$(dirname \"$0\")/log\"\n");
  auto watch = Watch({"--json", "--verbose", "--inet", "--server", Url(kServerAddress, 8080), "--exec", program});
  ASSERT_TRUE(watch->WaitForOutput("internet_available", 30s)) << watch->out();
  ASSERT_TRUE(WaitUntil(*watch, [&] { return m_Dir.LogLines().size() == 1; }, 30s)) << m_Dir.Log();
  // Past the report of a hung program.
  WaitUntil(*watch, [] { return false; }, 11s);

  const auto signalled = std::chrono::steady_clock::now();
  watch->Signal(SIGINT);
  CliResult r = watch->Finish(30s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GE(took, 2500ms);
  EXPECT_LT(took, 20s);
  EXPECT_EQ(m_Dir.LogLines().size(), 1u) << m_Dir.Log();  // never finished
  const std::string first = JsonLines(r.out).front()["event"];
  EXPECT_NE(r.err.find("netdetect: " + program + " still running after 10 s for " + first +
                       "; later events wait for it\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("netdetect: " + program + " still running 3 s after SIGINT; killed it (it ran for " +
                       first + ")\n"),
            std::string::npos)
      << r.err;
  // Killed once, and said once.
  EXPECT_EQ(r.err.find("started still ran"), std::string::npos) << r.err;
  ExpectRunsMatchPrintedEvents(m_Dir, r);
}

// Two runs, one for each event of the first pass: the end of the first run
// was seen.
// True while `pid` runs: an ended process waits as a zombie for its new
// parent to reap it.
bool Runs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z';
}

void ExpectSecondRun(CliProcess& watch, const ProgramDir& dir) {
  ASSERT_TRUE(WaitUntil(watch, [&] { return dir.LogLines().size() >= 2; }, 15s)) << watch.out() << dir.Log();
}

TEST_F(CliWatchExecTest, TheEndOfEachRunIsSeenWhenSigchldWasInheritedIgnored) {
  SetLink(true);
  auto server = StartServer(8080, kHttpOk);
  m_Dir.Script("record-event", kRecordLine);
  auto watch = Watch({"--json", "--inet", "--server", Url(kServerAddress, 8080), "--exec", m_Dir.path() + "/record-event"},
                     {}, {"perl", "-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV or die"});
  ExpectSecondRun(*watch, m_Dir);
  watch->Signal(SIGINT);
  CliResult r = watch->Finish(15s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("still running"), std::string::npos) << r.err;
}

TEST_F(CliWatchExecTest, AProgramWritingToTheTerminalWithTostopIsNotStopped) {
  SetLink(true);
  auto server = StartServer(8080, kHttpOk);
  m_Dir.Script("say-event", std::string("echo \"program says $1\"\n") + kRecordLine);
  auto watch = Watch({"--inet", "--server", Url(kServerAddress, 8080), "--exec", m_Dir.path() + "/say-event"}, {},
                     {"perl", "-e",
                      // The terminal made the controlling one (TIOCSCTTY), as a login's is.
                      "ioctl(STDOUT, 0x540E, 0) or die \"TIOCSCTTY: $!\"; "
                      "system('stty tostop <&1') == 0 or die; exec @ARGV or die"}, CliProcess::Output::kTerminal);
  ExpectSecondRun(*watch, m_Dir);
  EXPECT_NE(watch->out().find("program says"), std::string::npos) << watch->out();
  watch->Signal(SIGINT);
  CliResult r = watch->Finish(15s);
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(CliWatchExecTest, WhatAProgramLeftRunningEndsAtTheStop) {
  SetLink(true);
  auto server = StartServer(8080, kHttpOk);
  // Each run leaves a sleep behind that holds watch's output open.
  const std::string pids = m_Dir.path() + "/pids";
  m_Dir.Script("forker", std::string("sleep 60 &\necho $! >> ") + pids + "\n" + kRecordLine);
  auto watch = Watch({"--json", "--inet", "--server", Url(kServerAddress, 8080), "--exec", m_Dir.path() + "/forker"});
  ExpectSecondRun(*watch, m_Dir);
  const auto signalled = std::chrono::steady_clock::now();
  watch->Signal(SIGINT);
  CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s) << "the sleeps held the output";
  std::ifstream in(pids);
  int count = 0;
  for (pid_t pid; in >> pid; ++count) EXPECT_FALSE(Runs(pid)) << "sleep " << pid << " outlived watch";
  EXPECT_GE(count, 2);
}

// A program that ignores SIGTERM, and what it started, end with watch when
// a second request ends watch at once during the program's grace; and a
// hang-up (SIGHUP) stops watch and its program as Ctrl-C does.
TEST_F(CliWatchExecTest, EveryWayOfStoppingEndsTheProgramsGroup) {
  SetLink(true);
  auto server = StartServer(8080, kHttpOk);
  const std::string pids = m_Dir.path() + "/pids";
  std::string program = m_Dir.Script("stubborn", "trap '' TERM\necho $$ >> " + pids + "\nsleep 120 &\necho $! >> " +
                                                     pids + "\n" + kRecordLine + "wait\n");
  const struct {
    int first;
    int second;  // 0: none
    int status;
  } cases[] = {{SIGINT, SIGINT, 6}, {SIGHUP, SIGTERM, 6}, {SIGHUP, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(sigabbrev_np(c.first)) + (c.second ? std::string(" ") + sigabbrev_np(c.second) : ""));
    std::remove(pids.c_str());
    std::remove((m_Dir.path() + "/log").c_str());
    auto watch = Watch({"--json", "--inet", "--server", Url(kServerAddress, 8080), "--exec", program});
    ASSERT_TRUE(WaitUntil(*watch, [&] { return m_Dir.LogLines().size() == 1; }, 30s)) << m_Dir.Log();
    watch->Signal(c.first);
    if (c.second != 0) {
      std::this_thread::sleep_for(1s);  // in the program's grace
      watch->Signal(c.second);
    }
    const auto signalled = std::chrono::steady_clock::now();
    CliResult r = watch->Finish(30s);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.second != 0) {
      EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1500ms) << r.err;
    }
    std::ifstream in(pids);
    int count = 0;
    for (pid_t pid; in >> pid; ++count) {
      EXPECT_TRUE(WaitUntil(*watch, [&] { return !Runs(pid); }, 2s)) << "program " << pid << " outlived watch";
    }
    EXPECT_EQ(count, 2);
  }
}

TEST_F(CliWatchExecTest, ARunningProgramIsAskedToEndBeforeItIsKilled) {
  SetLink(true);
  auto server = StartServer(8080, kHttpOk);
  const std::string asked = m_Dir.path() + "/asked";
  std::string program = m_Dir.Script(
      "polite", "trap 'echo asked > " + asked + "; exit 0' TERM\n" + kRecordLine + "sleep 60 &\nwait\n");
  auto watch = Watch({"--json", "--inet", "--server", Url(kServerAddress, 8080), "--exec", program});
  ASSERT_TRUE(WaitUntil(*watch, [&] { return m_Dir.LogLines().size() == 1; }, 30s)) << m_Dir.Log();
  const auto signalled = std::chrono::steady_clock::now();
  watch->Signal(SIGINT);
  CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2500ms) << r.err;
  EXPECT_EQ(access(asked.c_str(), F_OK), 0) << "no SIGTERM came: " << r.err;
  EXPECT_EQ(r.err.find("killed it"), std::string::npos) << r.err;
}

TEST_F(CliWatchExecTest, EveryEventDroppedWhileAProgramRunsIsToldAtTheStop) {
  SetLink(true);
  auto server = StartServer(8080, kHttpOk);
  std::string program = m_Dir.Script("slow", std::string(kRecordLine) + "sleep 30\n");
  auto watch = Watch({"--json", "--inet", "--server", Url(kServerAddress, 8080), "--exec", program});
  ASSERT_TRUE(WaitUntil(*watch, [&] { return m_Dir.LogLines().size() == 1; }, 30s)) << m_Dir.Log();
  // Each flap of the link is a few events: more than can wait.
  for (int i = 0; i < 80 && JsonLines(watch->out()).size() < EventRunnerBound() + 20; ++i) {
    SetLink(i % 2 != 0);
    watch->WaitForOutput(std::string(1, '\0'), 150ms);
  }
  watch->Signal(SIGINT);
  CliResult r = watch->Finish(30s);
  const size_t printed = JsonLines(r.out).size();
  ASSERT_GT(printed, EventRunnerBound() + 2) << r.out;
  size_t told = 0;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);) {
    if (line.find("dropped") != std::string::npos) told += std::stoul(line.substr(line.find(": ") + 2));
  }
  EXPECT_EQ(told, printed - m_Dir.LogLines().size()) << r.err;
}

// No namespace: the command must stop before it loads the module.
class CliWatchExecRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override { NDTEST_SKIP_WITHOUT_CLI(); }
  ProgramDir m_Dir;
};

TEST_F(CliWatchExecRefusalTest, AProgramThatCannotRunIsAUsageErrorBeforeAnythingIsWatched) {
  std::string plain = m_Dir.path() + "/plain";
  std::ofstream(plain) << "#!/bin/sh\n";
  chmod(plain.c_str(), 0644);
  // A shell would run it, the system does not.
  std::string noInterpreter = m_Dir.path() + "/no-interpreter";
  std::ofstream(noInterpreter) << "echo hello\n";
  chmod(noInterpreter.c_str(), 0755);
  struct Case {
    std::string program;
    std::string says;
  };
  const Case cases[] = {
      {"netdetect-no-such-program", "no program 'netdetect-no-such-program' found on PATH"},
      {m_Dir.path() + "/missing", "cannot run '" + m_Dir.path() + "/missing': No such file or directory"},
      {plain, "cannot run '" + plain + "': not executable"},
      {m_Dir.path(), "cannot run '" + m_Dir.path() + "': not a file"},
      {"plain", "no program 'plain' found on PATH"},  // on PATH, but not executable
      {"", "the program name is empty"},
      {noInterpreter, "cannot run '" + noInterpreter + "': neither a program nor a script with a #! line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    CliResult r = ndtest::RunCli({"watch", "--config", "/dev/null", "--verbose", "--server", "http://127.0.0.1:9/",
                                  "--exec", c.program},
                                 "", 30s, {"PATH=" + m_Dir.path() + ":/usr/bin:/bin"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "netdetect watch: --exec: " + c.says + "; see 'netdetect watch --help'\n");  // one line, nothing watched
  }
}

// A program this user may run but not read (mode 0711, as another user than
// root, who reads every file) is taken: the system runs it unread.
TEST_F(CliWatchExecRefusalTest, AProgramThatMayRunButNotBeReadIsTaken) {
  // That user must reach the command itself: a build tree below a private
  // folder (a clone in `mktemp -d`, mode 0700) is out of its reach.
  if (ndtest::RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "test", "-x",
                          ndtest::CliPath()}) != 0) {
    GTEST_SKIP() << "user 65534 cannot run " << ndtest::CliPath() << " where this build tree lies";
  }
  const std::string program = m_Dir.path() + "/true";
  ndtest::RunProgram({"cp", "/bin/true", program});
  ASSERT_EQ(chmod(program.c_str(), 0711), 0);
  ASSERT_EQ(chmod(m_Dir.path().c_str(), 0711), 0);
  CliProcess watch({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ndtest::CliPath(), "watch",
                    "--config", "/dev/null", "--verbose", "--server", "http://127.0.0.1:9/", "--exec", program});
  ASSERT_TRUE(watch.WaitForErrorOutput("(Ctrl-C ends)\n", 20s));
  watch.Signal(SIGINT);
  CliResult r = watch.Finish(30s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("cannot run"), std::string::npos) << r.err;
}

}  // namespace

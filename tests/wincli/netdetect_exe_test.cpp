// netdetect.exe end to end on Windows (Wine here): check against servers on
// 127.0.0.1, the usage errors, watch until Ctrl-C, and wait. What Linux alone can
// do (links going down, other networks) is tested by the Linux command's
// tests in tests/net/.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <host/windows_text.h>
#include <hostapi/netdetect.h>

#include "wincli/console_process.h"
#include "wincli/json_kept.h"
#include "wincli/loopback_server.h"

namespace {

using namespace std::chrono_literals;
using ndtest::CliResult;
using ndtest::RunCli;

// "NUL" is Windows' empty file: no configuration, whatever the machine has.
const std::vector<std::string> kNoConfig = {"--config", "NUL"};

// `command` with no configuration file, then args.
CliResult RunWithoutConfig(const char* command, std::vector<std::string> args) {
  // The second insertion lands in front of the first, so the command comes before its options:
  // {"--json"} for "check" becomes check --config NUL --json.
  args.insert(args.begin(), kNoConfig.begin(), kNoConfig.end());
  args.insert(args.begin(), command);
  return RunCli(args);
}

CliResult Check(std::vector<std::string> args) { return RunWithoutConfig("check", std::move(args)); }

TEST(CliExeCheckTest, AnsweringServerExitsZeroAndNamesIt) {
  ndtest::LoopbackServer server;
  CliResult r = Check({"--server", server.Url(), "--probe", "connect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("network:   on ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("internet:  reachable: " + server.Url() + " answered (TCP connect)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" IPv4 address"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", this run's first reading\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");  // no progress line on a pipe
  EXPECT_GE(server.Accepted(), 1);
}

// The host's grading runs in the Windows build too: a redirect to another
// host from the server asked is a portal, status 3, the sign-in address
// named. The HTTP request goes to port 80 only, so the server listens there,
// on a loopback address of its own.
TEST(CliExeCheckTest, RedirectToAnotherHostIsAPortal) {
  ndtest::LoopbackServer server({"127.0.0.80", 80, "HTTP/1.1 302 Found\r\nLocation: http://portal.test/login\r\n\r\n"});
  CliResult r = Check({"--server", "http://127.0.0.80/"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("internet:  portal: http://127.0.0.80/ redirected to http://portal.test/login (HTTP 302 "
                       "Found): a portal; sign in there\n"),
            std::string::npos)
      << r.out;
  CliResult j = Check({"--json", "--server", "http://127.0.0.80/"});
  ASSERT_EQ(j.status, 3) << j.out << j.err;
  ndtest::KeepJsonForSchemaCheck(j.out, "check");
  const nlohmann::json out = nlohmann::json::parse(j.out);
  EXPECT_EQ(out["connectivity"], "portal");
  EXPECT_EQ(out["internet"]["portal"], "http://portal.test/login");
  EXPECT_EQ(out["internet"]["evidence"]["http_status"], 302);
}

TEST(CliExeCheckTest, JsonNamesTheServerThatAnsweredAfterOneThatRefused) {
  ndtest::LoopbackServer server;
  const std::string refused = ndtest::LoopbackUrl(ndtest::ClosedLoopbackPort());
  CliResult r = Check({"--json", "--server", refused, "--server", server.Url(), "--probe", "connect"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ndtest::KeepJsonForSchemaCheck(r.out, "check");
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["version"], 2);
  EXPECT_EQ(j["command"], "check");
  EXPECT_EQ(j["network"]["state"], "on");
  EXPECT_EQ(j["internet"]["reachable"], true);
  EXPECT_EQ(j["internet"]["answered"]["url"], server.Url());
  EXPECT_EQ(j["internet"]["answered"]["answered_by"], "connect");
  ASSERT_EQ(j["internet"]["attempts"].size(), 2u) << r.out;
  EXPECT_EQ(j["internet"]["attempts"][0]["url"], refused);
  EXPECT_EQ(j["internet"]["attempts"][0]["result"], "refused");
  EXPECT_EQ(j["internet"]["attempts"][0]["probe"], "connect");
  EXPECT_EQ(j["internet"]["attempts"][0]["error"], 10061);  // the system's own Winsock code
  EXPECT_TRUE(j["addresses"]["last_change_unix"].is_number());
}

// A first server on port 80 that takes the connection and never answers the
// HTTP request holds its call ten seconds; the second, asked a delay later,
// answers, and the command ends at once, with that call still under way.
TEST(CliExeCheckTest, ALaterServerAnsweringEndsTheCheckWithoutWaitingForASilentFirst) {
  ndtest::WinsockUse winsock;
  // Listens and never accepts: the system completes the connection.
  SOCKET silent = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(silent, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(80);
  address.sin_addr.s_addr = htonl(0x7F000051);  // 127.0.0.81
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  ndtest::LoopbackServer answering;
  const auto start = std::chrono::steady_clock::now();
  CliResult r = Check({"--json", "--server", "http://127.0.0.81/", "--server", answering.Url()});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  closesocket(silent);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_LT(elapsed, 5s) << "the command waited for the silent server's call";
  EXPECT_EQ(r.err, "");
  ndtest::KeepJsonForSchemaCheck(r.out, "check");
  const nlohmann::json j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["internet"]["attempts"].size(), 2u) << r.out;
  EXPECT_EQ(j["internet"]["attempts"][0]["under_way"], true);
  EXPECT_EQ(j["internet"]["attempts"][1]["result"], "answered");
  EXPECT_EQ(j["internet"]["evidence"]["url"], answering.Url());
}

TEST(CliExeCheckTest, ClosedPortExitsOneAndSaysWhy) {
  const uint16_t port = ndtest::ClosedLoopbackPort();
  const std::string url = ndtest::LoopbackUrl(port);
  CliResult r = Check({"--server", url, "--probe", "connect"});
  // Status 1 means that the check ran and found no Internet; the bad command lines further down
  // end with 2 instead.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("internet:  not reachable: the server refused the connection\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(url + " (127.0.0.1:" + std::to_string(port) + "): connection refused"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");

  CliResult j = Check({"--json", "--server", url, "--probe", "connect"});
  EXPECT_EQ(j.status, 1) << j.out << j.err;
  ndtest::KeepJsonForSchemaCheck(j.out, "check");
  // Being const, this object gets no null added by [] for a key that is absent, as a non-const one
  // would.
  const nlohmann::json out = nlohmann::json::parse(j.out);
  EXPECT_EQ(out["internet"]["reason"], "the server refused the connection");
  EXPECT_EQ(out["internet"]["answered"], nullptr);
}

// A file of this test's own in the test's working directory; removed at
// the end, also when the test fails.
class ScratchFile {
 public:
  // A name without a folder puts the file in the working directory. Binary mode writes the text
  // byte for byte, and the unnamed stream closes at the end of the statement, so the program under
  // test finds the file complete.
  ScratchFile(const std::string& name, const std::string& text) : m_path(name) {
    std::ofstream(m_path, std::ios::binary) << text;
  }
  // The instance has to outlive the process that reads or writes the file, so tests declare it
  // before they start one.
  ~ScratchFile() { std::remove(m_path.c_str()); }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// One row of the table below. The name labels the case in failure messages and, with its
// punctuation replaced, becomes part of the test's name.
struct BadInput {
  const char* name;
  std::vector<std::string> args;  // the whole command line after the program
  // Pieces of text that must all occur in the error line, in whatever order.
  std::vector<std::string> mustName;
};

// Every case names a refused port on loopback, so a case that wrongly went
// on would probe nothing but 127.0.0.1.
const std::string kRefused = "http://127.0.0.1:1/";

const std::vector<BadInput> kBadInputs = {
    {"unknown option", {"check", "--config", "NUL", "--bogus"}, {"--bogus"}},
    {"unknown command", {"frobnicate", "--server", kRefused}, {"frobnicate"}},
    {"no command", {"--server", kRefused}, {"no command", "check, watch or wait"}},
    {"URL without scheme", {"check", "--config", "NUL", "--server", "127.0.0.1:80"}, {"127.0.0.1:80", "not a URL"}},
    {"URL with port out of range", {"check", "--config", "NUL", "--server", "http://127.0.0.1:70000/"}, {"70000", "port"}},
    {"proxy without port", {"check", "--config", "NUL", "--server", kRefused, "--proxy", "127.0.0.1"}, {"--proxy", "no port"}},
    {"unknown probe", {"check", "--config", "NUL", "--server", kRefused, "--probe", "connect,smoke"}, {"--probe", "smoke"}},
    {"unknown trace level", {"watch", "--config", "NUL", "--server", kRefused, "--trace", "loud"}, {"--trace", "loud"}},
    {"missing configuration file", {"check", "--config", "absent.toml", "--server", kRefused}, {"absent.toml", "cannot read"}},
    {"missing module file", {"check", "--config", "NUL", "--server", kRefused, "--module", "absent.dll"},
     {"absent.dll", "cannot load the module"}},
    {"module file that is no module", {"watch", "--config", "NUL", "--server", kRefused, "--module", "NUL"},
     {"NUL", "cannot load the module"}},
    // The module that ships reads the machine's registry, which the command
    // does not rewrite from a file.
    {"registry file", {"check", "--config", "NUL", "--server", kRefused, "--registry", "NUL"},
     {"--registry NUL", "machine's registry", hostapi::kDialupSwitchValue}},
    {"wait negative timeout", {"wait", "--config", "NUL", "--server", kRefused, "--timeout", "-1"}, {"--timeout", "'-1'"}},
    {"wait word as timeout", {"wait", "--config", "NUL", "--server", kRefused, "--timeout", "soon"}, {"--timeout", "'soon'"}},
    {"wait for network and Internet", {"wait", "--config", "NUL", "--server", kRefused, "--net", "--inet"},
     {"--net", "--inet", "not both"}},
    {"program not found", {"watch", "--config", "NUL", "--server", kRefused, "--exec", "netdetect-no-such-program"},
     {"--exec", "'netdetect-no-such-program'", "PATH"}},
    {"misspelt option", {"check", "--config", "NUL", "--sever", kRefused},
     {"unknown option '--sever' (did you mean '--server'?); see 'netdetect check --help'"}},
    {"option of another command", {"wait", "--config", "NUL", "--server", kRefused, "--exec", "x"},
     {"'--exec' is an option of watch, not of wait"}},
    {"option before the command", {"--json", "check"}, {"options follow the command"}},
    {"timeout with a unit", {"check", "--config", "NUL", "--server", kRefused, "--timeout", "1s"}, {"without a unit"}},
};

// GoogleTest finds this overload through the type's namespace and prints the row's name instead of
// the raw bytes of the struct.
void PrintTo(const BadInput& input, std::ostream* os) { *os << input.name; }

class CliExeBadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(CliExeBadInputTest, ExitsTwoWithOneLineNamingTheProblem) {
  const BadInput& input = GetParam();
  CliResult r = RunCli(input.args);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // One style: the command (none when it is the problem), the problem.
  const std::string& first = input.args.front();
  const bool command = first == "check" || first == "watch" || first == "wait";
  EXPECT_EQ(r.err.rfind(command ? "netdetect " + first + ": " : "netdetect: ", 0), 0u) << r.err;
  for (const std::string& word : input.mustName) EXPECT_NE(r.err.find(word), std::string::npos) << word << " in " << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, CliExeBadInputTest, ::testing::ValuesIn(kBadInputs), [](const auto& info) {
  std::string name = info.param.name;
  // GoogleTest accepts only letters, digits and underscores here, so "URL without scheme" becomes
  // URL_without_scheme. Names must still differ after the replacement, since duplicates are
  // rejected. The cast keeps negative char values away from isalnum, for which they are undefined.
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
});

TEST(CliExeBadInputFileTest, MalformedConfigurationIsNamedWithItsLine) {
  // The misspelt key is the only mistake, as the command line itself is valid. It stands on the
  // first line, hence the ":1" expected after the file name.
  ScratchFile config("netdetect_exe_test_config.toml", "sever = \"http://127.0.0.1/\"\n");
  CliResult r = RunCli({"check", "--config", config.path(), "--server", kRefused});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  for (const std::string& word : {config.path() + ":1", std::string("unknown key 'sever'")}) {
    EXPECT_NE(r.err.find(word), std::string::npos) << word << " in " << r.err;
  }
}

TEST(CliExeHelpTest, HelpAndVersionExitZero) {
  CliResult help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"check", "watch", "wait"}) EXPECT_NE(help.out.find(word), std::string::npos) << word;
  CliResult checkHelp = RunCli({"check", "--help"});
  EXPECT_EQ(checkHelp.status, 0);
  for (const char* word : {"--server", "--proxy", "--probe", "--config", "--json", "--trace"}) {
    EXPECT_NE(checkHelp.out.find(word), std::string::npos) << word;
  }
  CliResult version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  // Only the start is compared, so a new version number does not break the test.
  EXPECT_EQ(version.out.rfind("netdetect ", 0), 0u) << version.out;
}

// watch in a console of its own, so that Ctrl-C reaches it as it does when a
// person presses it there.
std::unique_ptr<ndtest::ConsoleProcess> Watch(std::vector<std::string> args) {
  // ConsoleProcess takes the whole command line, so the program's path goes first, unlike with
  // RunCli, which is given only what follows the program.
  args.insert(args.begin(), {ndtest::CliPath(), "watch", "--config", "NUL"});
  return std::make_unique<ndtest::ConsoleProcess>(args, ndtest::ConsoleProcess::Console::kOwnConsole);
}

TEST(CliExeWatchTest, ReportsTheInternetAndStopsCleanlyOnCtrlC) {
  ndtest::LoopbackServer server;
  // --verbose brings the progress and shutdown lines on standard error that are checked below; the
  // watch tests that run without it and look at that stream expect it empty.
  auto watch = Watch({"--verbose", "--server", server.Url(), "--probe", "connect"});
  // Ctrl-C is sent only once this line has appeared, so the run is known to have subscribed and
  // reported before it is stopped.
  ASSERT_TRUE(watch->WaitForOutput("  internet available: " + server.Url() + " answered (TCP connect)\n", 30s))
      << watch->out();
  ASSERT_TRUE(watch->SendCtrlC());
  CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  network available ("), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("netdetect: watching network events (Ctrl-C ends)\n"), std::string::npos) << r.err;
  // The shutdown line is matched with its heap count: a single block left behind would print
  // another number and fail the test.
  EXPECT_NE(r.err.find("netdetect: stopped by Ctrl-C: unsubscribed, object closed, module unloaded, "
                       "0 block(s) left on the host heap\n"),
            std::string::npos)
      << r.err;
}

TEST(CliExeWatchTest, JsonLinesWithLocalTimes) {
  const std::string refused = ndtest::LoopbackUrl(ndtest::ClosedLoopbackPort());
  auto watch = Watch({"--json", "--inet", "--server", refused, "--probe", "connect"});
  ASSERT_TRUE(watch->WaitForOutput("internet_unavailable", 30s)) << watch->out();
  ASSERT_TRUE(watch->SendCtrlC());
  CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  ndtest::KeepJsonForSchemaCheck(r.out, "watch");
  std::istringstream lines(r.out);
  int unavailable = 0;
  // Each line is parsed on its own, so an object spread over several lines, or stray text between
  // them, makes parse throw and the test fail.
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json j = nlohmann::json::parse(line);  // every line is one object
    // "2025-03-01T12:00:00.250+01:00": the offset is computed, not taken
    // from the C library's %z, which differs on Windows.
    const std::string time = j["time"];
    // The date and time with milliseconds take 23 characters and the offset 6, which makes 29. The
    // sign is therefore at index 23 and the offset's colon at 26; a time ending in "Z" would not
    // pass.
    EXPECT_EQ(time.size(), 29u) << time;
    EXPECT_TRUE(time[23] == '+' || time[23] == '-') << time;
    EXPECT_EQ(time[26], ':') << time;
    if (j["event"] == "internet_unavailable") {
      ++unavailable;
      EXPECT_EQ(j["reason"], "the server refused the connection");
    }
  }
  // Without this the loop could pass on output that holds no such event, since its checks on the
  // reason run only when one is found.
  EXPECT_GE(unavailable, 1) << r.out;
}

CliResult Wait(std::vector<std::string> args) { return RunWithoutConfig("wait", std::move(args)); }

TEST(CliExeWaitTest, AnsweringServerEndsTheWaitAtOnce) {
  ndtest::LoopbackServer server;
  CliResult text = Wait({"--server", server.Url(), "--probe", "connect"});
  EXPECT_EQ(text.status, 0) << text.out << text.err;
  // Compared only up to "after", because the time that follows differs from run to run.
  EXPECT_EQ(text.out.rfind("internet: reachable: " + server.Url() + " answered (TCP connect) after ", 0), 0u)
      << text.out;
  EXPECT_EQ(text.err, "");  // no progress line on a pipe

  CliResult json = Wait({"--json", "--server", server.Url(), "--probe", "connect"});
  ASSERT_EQ(json.status, 0) << json.out << json.err;
  ndtest::KeepJsonForSchemaCheck(json.out, "wait");
  nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["until"], "internet");
  EXPECT_EQ(j["result"], "available");
  EXPECT_EQ(j["server"], server.Url());
  EXPECT_EQ(j["probe"], "connect");
}

TEST(CliExeWaitTest, ClosedPortTimesOutWithOne) {
  const std::string url = ndtest::LoopbackUrl(ndtest::ClosedLoopbackPort());
  // A steady clock, so that setting the system's time during the run cannot distort the
  // measurement. It covers the start of the process too, which only adds to the 2 s.
  const auto start = std::chrono::steady_clock::now();
  CliResult r = Wait({"--server", url, "--probe", "connect", "--timeout", "2"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The whole output is compared: the "2 s" is the limit that was asked for, not the time
  // measured.
  EXPECT_EQ(r.out, "timed out after 2 s: the server refused the connection\n");
  EXPECT_GE(elapsed, 2s);
  EXPECT_LT(elapsed, 20s);  // Wine starts slowly

  CliResult json = Wait({"--json", "--server", url, "--probe", "connect", "--timeout", "2"});
  EXPECT_EQ(json.status, 1) << json.out << json.err;
  ndtest::KeepJsonForSchemaCheck(json.out, "wait");
  nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["result"], "timed_out");
  // The JSON gives the measured wait in milliseconds, so a limit of 2 s means at least 2000.
  EXPECT_GE(j["waited_ms"].get<long long>(), 2000) << j;
  EXPECT_TRUE(j["server"].is_null()) << j;
}

// In a console of its own, so that Ctrl-C reaches it as it does when a
// person presses it there.
TEST(CliExeWaitTest, CtrlCEndsTheWaitWith130AndUnloadsCleanly) {
  const std::string refused = ndtest::LoopbackUrl(ndtest::ClosedLoopbackPort());
  // A time-out of 0 waits without limit, as the line expected below says, so only Ctrl-C can end
  // this run while the port stays closed.
  ndtest::ConsoleProcess wait({ndtest::CliPath(), "wait", "--config", "NUL", "--server", refused, "--probe", "connect",
                               "--timeout", "0", "--verbose"},
                              ndtest::ConsoleProcess::Console::kOwnConsole);
  // This line goes to standard error, and it is the sign that the wait has begun and Ctrl-C may be
  // sent.
  ASSERT_TRUE(wait.WaitForErrorOutput("netdetect: waiting for the Internet, no time-out (Ctrl-C ends)\n", 30s));
  ASSERT_TRUE(wait.SendCtrlC());
  CliResult r = wait.Finish(30s);
  // An interrupted wait has a status of its own, apart from 0 for available and 1 for timed out.
  // watch, in contrast, ends with 0 on Ctrl-C.
  EXPECT_EQ(r.status, 130) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("stopped by Ctrl-C after ", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("netdetect: stopped by Ctrl-C: unsubscribed, object closed, module unloaded, "
                       "0 block(s) left on the host heap\n"),
            std::string::npos)
      << r.err;
}

// The module's dial-up switch, as the machine's registry holds it: the
// DWORD, or nothing when the value is absent.
std::optional<DWORD> DialupSwitchValue() {
  HKEY key = nullptr;
  // A key that cannot be opened, for whatever reason, counts as an absent value, so callers have a
  // single "not set" result to compare with.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, hostapi::kDialupSwitchKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD value = 0;
  DWORD size = sizeof value;
  // size goes in as the room in value and comes back as the bytes stored. The type is not asked
  // for, so a value of another type that fits in four bytes would be returned as well.
  const LONG found = RegQueryValueExA(key, hostapi::kDialupSwitchValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return found == ERROR_SUCCESS ? std::optional<DWORD>(value) : std::nullopt;
}

// The names of the values in the switch's key; nothing when it is absent.
std::optional<std::vector<std::string>> SwitchKeyValues() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, hostapi::kDialupSwitchKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = sizeof name;
    if (RegEnumValueA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  RegCloseKey(key);
  return names;
}

// Tests that look at what is the prefix's, shared by every test program of
// the run, one at a time: the switch, the names in the temporary folder.
class PrefixLock {
 public:
  explicit PrefixLock(const char* what) : m_mutex(CreateMutexA(nullptr, FALSE, what)) {
    WaitForSingleObject(m_mutex, INFINITE);  // ends: each holder holds it for one test, under its bound
  }
  ~PrefixLock() {
    ReleaseMutex(m_mutex);
    CloseHandle(m_mutex);
  }
  PrefixLock(const PrefixLock&) = delete;
  PrefixLock& operator=(const PrefixLock&) = delete;

 private:
  HANDLE m_mutex;
};

// A server on port 80 that takes the connection and the request and never
// answers, on a loopback address of its own (another test program may hold
// port 80 of another).
std::unique_ptr<ndtest::LoopbackServer> SilentHttpServer() {
  for (unsigned attempt = 0;; ++attempt) {
    const unsigned n = (GetCurrentProcessId() + GetTickCount() + attempt * 7919) % 65000 + 1;
    try {
      return std::make_unique<ndtest::LoopbackServer>(ndtest::LoopbackServer::Options{
          "127.81." + std::to_string(n / 256) + "." + std::to_string(n % 256), 80, "", true});
    } catch (const std::runtime_error&) {
      if (attempt == 20) throw;
    }
  }
}

// The temporary folder, as the command finds it.
std::string TempFolder() {
  char folder[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathA(sizeof folder, folder);
  return std::string(folder, length);
}

// The names of the module copies in the temporary folder that the process
// `pid` made: ndmodule-<pid>-<start>-<random>.dll. Files planted at the old
// name form (ndmodule-<pid>-<n>.dll) by a test running beside this one are
// not copies of anybody's.
std::vector<std::string> CopiesOf(DWORD pid) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((TempFolder() + "ndmodule-" + std::to_string(pid) + "-*-*.dll").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

// What a run that ended without its cleanup (killed, or check --timeout)
// left, the next run's start removes: after one, nothing of `ended` is left.
void ExpectTheNextRunLeavesNothingOf(DWORD ended) {
  CliResult next = Check({"--server", kRefused, "--probe", "connect"});
  EXPECT_EQ(next.status, 1) << next.out << next.err;
  EXPECT_EQ(CopiesOf(ended), std::vector<std::string>());
}

// The switch is the machine's on Windows: --no-dialup sets it for the run
// only, and puts back what was there (here, under Wine, in the build's own
// prefix: nothing).
TEST(CliExeWatchTest, NoDialupSetsTheSwitchForTheRunOnly) {
  PrefixLock lock("ndtest-dialup-switch");
  ASSERT_EQ(SwitchKeyValues(), std::nullopt) << "the prefix already has the switch";
  ndtest::LoopbackServer server;
  auto watch = Watch({"--no-dialup", "--server", server.Url(), "--probe", "connect"});
  ASSERT_TRUE(watch->WaitForOutput("  internet available: ", 30s)) << watch->out();
  EXPECT_EQ(DialupSwitchValue(), std::optional<DWORD>(1));
  ASSERT_TRUE(watch->SendCtrlC());
  CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(SwitchKeyValues(), std::nullopt);
}

// check --timeout ends the process while the module still probes, without
// the destructors: the switch goes back all the same.
TEST(CliExeDialupSwitchTest, CheckTimeoutPutsTheSwitchBack) {
  PrefixLock lock("ndtest-dialup-switch");
  ASSERT_EQ(SwitchKeyValues(), std::nullopt) << "the prefix already has the switch";
  auto server = SilentHttpServer();
  CliResult r = Check({"--no-dialup", "--timeout", "0.3", "--server", server->Url()});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("timed out after 0.3 s"), std::string::npos) << r.out;
  EXPECT_EQ(SwitchKeyValues(), std::nullopt);
  ExpectTheNextRunLeavesNothingOf(r.pid);
}

// Two runs at once: the switch stays set until the last of them ends, and
// then goes back to what was there before the first.
TEST(CliExeDialupSwitchTest, TheLastOfTwoRunsPutsTheSwitchBack) {
  PrefixLock lock("ndtest-dialup-switch");
  ASSERT_EQ(SwitchKeyValues(), std::nullopt) << "the prefix already has the switch";
  ndtest::LoopbackServer server;
  auto first = Watch({"--no-dialup", "--server", server.Url(), "--probe", "connect"});
  ASSERT_TRUE(first->WaitForOutput("  internet available: ", 30s)) << first->out();
  auto second = Watch({"--no-dialup", "--server", server.Url(), "--probe", "connect"});
  ASSERT_TRUE(second->WaitForOutput("  internet available: ", 30s)) << second->out();
  ASSERT_TRUE(first->SendCtrlC());  // each has a console of its own: the first alone
  EXPECT_EQ(first->Finish(30s).status, 0);
  EXPECT_EQ(DialupSwitchValue(), std::optional<DWORD>(1));
  ASSERT_TRUE(second->SendCtrlC());
  EXPECT_EQ(second->Finish(30s).status, 0);
  EXPECT_EQ(SwitchKeyValues(), std::nullopt);
}

// A second Ctrl-C ends watch at once, while the module still probes: the
// switch went back at the first, and the copy goes at the next run.
TEST(CliExeDialupSwitchTest, SecondCtrlCLeavesNothingForGood) {
  PrefixLock lock("ndtest-dialup-switch");
  ASSERT_EQ(SwitchKeyValues(), std::nullopt) << "the prefix already has the switch";
  auto server = SilentHttpServer();
  auto watch = Watch({"--no-dialup", "--server", server->Url()});
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (server->Accepted() == 0 && std::chrono::steady_clock::now() < deadline) Sleep(50);
  ASSERT_GT(server->Accepted(), 0) << watch->out();
  ASSERT_TRUE(watch->SendCtrlC());
  Sleep(1000);  // the shutdown has begun, and waits for the probe
  ASSERT_TRUE(watch->SendCtrlC());
  CliResult r = watch->Finish(30s);
  EXPECT_NE(r.err.find("second Ctrl-C: ending at once"), std::string::npos) << r.err;
  EXPECT_EQ(SwitchKeyValues(), std::nullopt);
  ExpectTheNextRunLeavesNothingOf(r.pid);
}

// A killed run puts nothing back; the next run does, whatever it was asked,
// from the record beside the switch: here a value 0 that was there before.
TEST(CliExeDialupSwitchTest, NextRunPutsBackWhatAKilledWatchLeft) {
  PrefixLock lock("ndtest-dialup-switch");
  ASSERT_EQ(SwitchKeyValues(), std::nullopt) << "the prefix already has the switch";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, hostapi::kDialupSwitchKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const DWORD before = 0;
  RegSetValueExA(key, hostapi::kDialupSwitchValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&before), sizeof before);
  RegCloseKey(key);

  ndtest::LoopbackServer server;
  auto watch = Watch({"--no-dialup", "--server", server.Url(), "--probe", "connect"});
  ASSERT_TRUE(watch->WaitForOutput("  internet available: ", 30s)) << watch->out();
  EXPECT_EQ(DialupSwitchValue(), std::optional<DWORD>(1));
  watch->Finish(0ms);  // TerminateProcess: nothing of the command runs
  CliResult next = Check({"--server", kRefused, "--probe", "connect"});
  EXPECT_EQ(next.status, 1) << next.out << next.err;
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(DialupSwitchValue(), std::optional<DWORD>(0));
  EXPECT_EQ(SwitchKeyValues(), std::optional<std::vector<std::string>>({hostapi::kDialupSwitchValue}));
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, hostapi::kDialupSwitchKey);
}

// check --timeout and a killed watch end with the module still mapped from
// its copy, which no process can delete then; the next run's start does.
TEST(CliExeModuleCopyTest, CopiesOfEndedRunsGoAtTheNextStart) {
  PrefixLock lock("ndtest-copy-names");
  auto server = SilentHttpServer();
  CliResult timedOut = Check({"--timeout", "0.3", "--server", server->Url()});
  EXPECT_EQ(timedOut.status, 1) << timedOut.out << timedOut.err;
  ndtest::LoopbackServer answering;
  auto watch = Watch({"--server", answering.Url(), "--probe", "connect"});
  ASSERT_TRUE(watch->WaitForOutput("  internet available: ", 30s)) << watch->out();
  // Held from its check to the end: nobody can write or delete it.
  const std::vector<std::string> held = CopiesOf(watch->pid());
  ASSERT_EQ(held.size(), 1u) << testing::PrintToString(held);
  const std::string heldPath = TempFolder() + held.front();
  HANDLE writer = CreateFileA(heldPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_FALSE(DeleteFileA(heldPath.c_str()));
  const DWORD killed = watch->pid();
  watch->Finish(0ms);

  CliResult next = Check({"--server", kRefused, "--probe", "connect"});
  EXPECT_EQ(next.status, 1) << next.out << next.err;
  for (DWORD pid : {timedOut.pid, killed, next.pid}) EXPECT_EQ(CopiesOf(pid), std::vector<std::string>()) << pid;
}

// A file at the name a copy would have had (left by an earlier process with
// the same id, or put there by another user of the folder) is not in the way.
// Process ids under Wine are small multiples of 4.
TEST(CliExeModuleCopyTest, FilesAtOldCopyNamesDoNotBlockARun) {
  PrefixLock lock("ndtest-copy-names");
  std::vector<std::string> planted;
  for (DWORD pid = 4; pid <= 4096; pid += 4) {
    planted.push_back(TempFolder() + "ndmodule-" + std::to_string(pid) + "-0.dll");
    std::ofstream(planted.back(), std::ios::binary) << "planted";
  }
  CliResult r = Check({"--server", kRefused, "--probe", "connect"});
  for (const std::string& path : planted) std::remove(path.c_str());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "");
}

// A copy that cannot be written names the folder, never blames the module.
TEST(CliExeModuleCopyTest, UnwritableTemporaryFolderIsNamed) {
  const std::string missing = TempFolder() + "ndtest-no-such-folder-" + std::to_string(GetCurrentProcessId());
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"TMP", "TEMP"}) {
    char value[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    saved.emplace_back(name, length > 0 && length < sizeof value ? std::optional<std::string>(value) : std::nullopt);
    ASSERT_TRUE(SetEnvironmentVariableA(name, missing.c_str()));
  }
  CliResult r = Check({"--server", kRefused, "--probe", "connect"});
  for (const auto& [name, value] : saved) SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("in the temporary folder " + missing), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("not a netdetect module"), std::string::npos) << r.err;
}

// watch --exec runs the program per event with the event's name as its
// argument and in NETDETECT_EVENT; the program shares the console, so the
// Ctrl-C that ends watch reaches it too.
TEST(CliExeWatchTest, ExecRunsTheProgramForEachPrintedEventInOrder) {
  ScratchFile log("netdetect_exe_test_exec.log", "");
  // Set before watch starts, because a process receives its environment when it is created; the
  // program that watch runs gets the variable through it.
  ASSERT_TRUE(SetEnvironmentVariableA("NDTEST_EXEC_LOG", log.path().c_str()));
  ndtest::LoopbackServer server;
  auto watch = Watch({"--json", "--inet", "--server", server.Url(), "--probe", "connect", "--exec",
                      NDTEST_APPEND_EVENT_PATH});
  // The running watch keeps its own copy, so clearing the variable here only keeps it from
  // processes started later.
  SetEnvironmentVariableA("NDTEST_EXEC_LOG", nullptr);
  ASSERT_TRUE(watch->WaitForOutput("internet_available", 30s)) << watch->out();
  // Reads the file afresh on each call, as it grows while watch runs. A file that cannot be opened
  // gives no lines.
  auto logLines = [&] {
    std::vector<std::string> lines;
    std::ifstream in(log.path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  // The runs follow the printed events; the Internet's is the last of them.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (logLines().size() < 2 && std::chrono::steady_clock::now() < deadline) Sleep(100);
  // Running into the deadline is no failure in itself; the comparison of runs with printed events
  // below decides.
  ASSERT_TRUE(watch->SendCtrlC());
  CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");

  std::vector<nlohmann::json> printed;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) printed.push_back(nlohmann::json::parse(line));
  const std::vector<std::string> runs = logLines();
  // Fatal, because the loop uses one index for both lists.
  ASSERT_EQ(runs.size(), printed.size()) << r.out;
  for (size_t i = 0; i < runs.size(); ++i) {
    const std::string event = printed[i]["event"];
    // Events without a server give an empty field here, not an exception. This string hides the
    // LoopbackServer of the same name inside the loop.
    const std::string server = printed[i].value("server", "");
    const std::string time = printed[i]["time"];
    // The event's name is expected twice, once from the argument and once from NETDETECT_EVENT.
    // Comparing line i with event i also proves the order of the runs.
    EXPECT_EQ(runs[i], "1\t" + event + "\t" + event + "\t" + server + "\t" + time) << i;
  }
  EXPECT_EQ(printed.back()["event"], "internet_available") << r.out;
}

// A batch file would run through cmd.exe: refused before anything runs.
// The module beside the command, read whole; empty when it cannot be read.
std::string ModuleBytes() {
  char self[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path(self, length);
  path = path.substr(0, path.find_last_of("\\/") + 1) + "netdetect.dll";
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The metadata's digest covers the metadata only: a copy whose entry
// address (the PE header's AddressOfEntryPoint) lies outside the image's
// code must be refused before anything is called there.
TEST(CliExeBadInputFileTest, ModuleWhoseEntryIsNotInItsCodeIsRefused) {
  std::string bytes = ModuleBytes();
  ASSERT_GT(bytes.size(), 0x400u);
  uint32_t ntHeaders = 0;
  std::memcpy(&ntHeaders, bytes.data() + 0x3C, sizeof ntHeaders);
  const uint32_t insideTheHeaders = 0x10;
  std::memcpy(bytes.data() + ntHeaders + 4 + 20 + 16, &insideTheHeaders, sizeof insideTheHeaders);
  ScratchFile copy("netdetect_exe_test_entry.dll", bytes);
  CliResult r = RunCli({"check", "--config", "NUL", "--server", kRefused, "--module", copy.path()});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("the module has no valid entry point"), std::string::npos) << r.err;
}

// A folder of this test's own below the working folder, removed with what
// it holds at the end, also when the test fails.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name)
      : m_path(std::filesystem::current_path() / (name + "-" + std::to_string(GetCurrentProcessId()))) {
    std::filesystem::create_directories(m_path);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// A bare --exec name is looked for on PATH alone, as the words say, never
// in the working folder first, where anyone who can write there could put
// a program of that name.
TEST(CliExeWatchTest, ExecBareNameIsLookedForOnPathAlone) {
  ScratchFolder folder("netdetect_exe_test_path");
  std::filesystem::copy_file(NDTEST_APPEND_EVENT_PATH, folder.path() / "ndcwdprog.exe");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  CliResult fromHere = RunCli({"watch", "--config", "NUL", "--server", kRefused, "--exec", "ndcwdprog"}, 20s);
  std::filesystem::current_path(before);
  EXPECT_EQ(fromHere.status, 2) << fromHere.err;
  EXPECT_EQ(fromHere.err, "netdetect watch: --exec: no program 'ndcwdprog' found on PATH; see 'netdetect watch --help'\n");

  // On PATH, the same name runs; an empty entry before it is no folder.
  char path[32767];
  const DWORD length = GetEnvironmentVariableA("PATH", path, sizeof path);
  const std::string own(path, length);
  ASSERT_TRUE(SetEnvironmentVariableA("PATH", (";" + folder.path().string() + ";" + own).c_str()));
  const std::string log = (folder.path() / "events.log").string();
  ASSERT_TRUE(SetEnvironmentVariableA("NDTEST_EXEC_LOG", log.c_str()));
  auto watch = Watch({"--json", "--server", kRefused, "--probe", "connect", "--exec", "ndcwdprog"});
  SetEnvironmentVariableA("PATH", own.c_str());
  SetEnvironmentVariableA("NDTEST_EXEC_LOG", nullptr);
  ASSERT_TRUE(watch->WaitForOutput("network_", 30s)) << watch->out();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(log) && std::chrono::steady_clock::now() < deadline) Sleep(100);
  ASSERT_TRUE(watch->SendCtrlC());
  CliResult r = watch->Finish(30s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(log));
}

// Every program watch starts, and what they start, is one group, which
// ends with watch: after Ctrl-C's grace it is killed, and said so once, for
// the program that still ran or for what a program left running; and a
// watch that is killed takes the group with it.
struct GroupCase {
  const char* name;
  const char* mode;  // group_child.cpp
  bool ctrlC;        // else watch is killed
  const char* saidBefore;  // on standard error: "netdetect: ", this, the program's path,
  const char* saidAfter;   // and this; nothing when both are empty
  const char* notSaid;
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

class CliExeGroupTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(CliExeGroupTest, NothingOfTheProgramsOutlivesWatch) {
  const GroupCase& c = GetParam();
  ScratchFolder folder("netdetect_exe_test_group");
  const std::string marker = (folder.path() / "marker").string();
  ASSERT_TRUE(SetEnvironmentVariableA("NDTEST_GROUP_MODE", c.mode));
  ASSERT_TRUE(SetEnvironmentVariableA("NDTEST_GROUP_MARKER", marker.c_str()));
  auto watch = Watch({"--net", "--server", kRefused, "--probe", "connect", "--exec", NDTEST_GROUP_CHILD_PATH});
  SetEnvironmentVariableA("NDTEST_GROUP_MODE", nullptr);
  SetEnvironmentVariableA("NDTEST_GROUP_MARKER", nullptr);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(marker + ".started") && std::chrono::steady_clock::now() < deadline) Sleep(50);
  ASSERT_TRUE(std::filesystem::exists(marker + ".started")) << watch->out();
  const auto started = std::chrono::steady_clock::now();
  if (c.ctrlC) {
    ASSERT_TRUE(watch->SendCtrlC());
    CliResult r = watch->Finish(30s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("netdetect: ") + c.saidBefore + NDTEST_GROUP_CHILD_PATH + c.saidAfter),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find(c.notSaid), std::string::npos) << r.err;
  } else {
    watch->Finish(0ms);  // TerminateProcess
    ExpectTheNextRunLeavesNothingOf(watch->pid());
  }
  // The grandchild would have made its marker 6 s after it started.
  std::this_thread::sleep_until(started + 8s);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

const GroupCase kGroupCases[] = {
    {"grandchild_left_running", "spawn", true, "what ", " started still ran 3 s after Ctrl-C; killed it\n",
     "still running"},
    {"program_still_running", "hold", true, "",
     " still running 3 s after Ctrl-C; killed it (it ran for network_available)\n", "started still ran"},
    {"watch_killed", "spawn", false, "", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, CliExeGroupTest, ::testing::ValuesIn(kGroupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Paths as Windows users have them: every option that names a file takes
// it from a folder whose name the ANSI code page holds, one whose name it
// cannot hold, and one whose path is longer than MAX_PATH.
struct PathCase {
  const char* name;
  std::string folder;  // UTF-8, below a scratch folder of the working folder
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

const PathCase kPathCases[] = {
    {"ansi", "caf\xC3\xA9"},
    {"beyond_ansi", "\xD1\x81\xD0\xB5\xD1\x82\xD1\x8C"},
    {"long", std::string(60, 'a') + "\\" + std::string(60, 'b') + "\\" + std::string(60, 'c') + "\\" +
                 std::string(60, 'd') + "\\" + std::string(60, 'e')},
};

// The folder with its parents, made and removed through the \\?\ form,
// which takes any length; path() is the form users type.
class PathFolder {
 public:
  explicit PathFolder(const std::string& below) {
    m_root = (std::filesystem::current_path() / ("netdetect_exe_test_paths-" + std::to_string(GetCurrentProcessId())))
                 .wstring();
    CreateDirectoryW(Long(m_root).c_str(), nullptr);
    std::wstring folder = m_root;
    const std::wstring rest = ndhost::WideFromUtf8(below);
    for (size_t start = 0; start <= rest.size();) {
      size_t end = std::min(rest.find(L'\\', start), rest.size());
      folder += L"\\" + rest.substr(start, end - start);
      CreateDirectoryW(Long(folder).c_str(), nullptr);
      start = end + 1;
    }
    m_folder = folder;
  }
  ~PathFolder() { Remove(m_root); }
  PathFolder(const PathFolder&) = delete;
  PathFolder& operator=(const PathFolder&) = delete;

  // `name` inside, UTF-8.
  std::string File(const std::string& name) const { return ndhost::Utf8FromWide(m_folder) + "\\" + name; }
  bool Copy(const std::string& from, const std::string& name) const {
    return CopyFileW(ndhost::WideFromUtf8(from).c_str(), Long(m_folder + L"\\" + ndhost::WideFromUtf8(name)).c_str(),
                     FALSE) != 0;
  }
  bool Empty(const std::string& name) const {
    HANDLE file = CreateFileW(Long(m_folder + L"\\" + ndhost::WideFromUtf8(name)).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    return file != INVALID_HANDLE_VALUE && CloseHandle(file);
  }

 private:
  static std::wstring Long(const std::wstring& path) { return L"\\\\?\\" + path; }
  static void Remove(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Long(path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          Remove(path + L"\\" + name);
        } else {
          DeleteFileW(Long(path + L"\\" + name).c_str());
        }
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(Long(path).c_str());
  }

  std::wstring m_root;
  std::wstring m_folder;
};

class CliExePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(CliExePathTest, ModuleConfigAndExecTakeThePath) {
  PathFolder folder(GetParam().folder);
  const std::string self = ndtest::CliPath();
  const std::string bin = self.substr(0, self.find_last_of("\\/") + 1);
  ASSERT_TRUE(folder.Copy(bin + "netdetect.dll", "netdetect.dll"));
  ASSERT_TRUE(folder.Empty("config.toml"));
  ASSERT_TRUE(folder.Copy(NDTEST_APPEND_EVENT_PATH, "append_event.exe"));

  CliResult module = RunCli({"check", "--config", "NUL", "--server", kRefused, "--probe", "connect", "--module",
                             folder.File("netdetect.dll")});
  EXPECT_EQ(module.status, 1) << module.err;
  EXPECT_EQ(module.err, "");
  CliResult config = RunCli({"check", "--config", folder.File("config.toml"), "--server", kRefused, "--probe", "connect"});
  EXPECT_EQ(config.status, 1) << config.err;
  EXPECT_EQ(config.err, "");

  ScratchFile log("netdetect_exe_test_path_exec-" + std::to_string(GetCurrentProcessId()) + ".log", "");
  ASSERT_TRUE(SetEnvironmentVariableA("NDTEST_EXEC_LOG", log.path().c_str()));
  auto watch = Watch({"--json", "--net", "--server", kRefused, "--probe", "connect", "--exec",
                      folder.File("append_event.exe")});
  SetEnvironmentVariableA("NDTEST_EXEC_LOG", nullptr);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto ran = [&] {
    std::error_code error;
    return std::filesystem::file_size(log.path(), error) > 0 && !error;
  };
  while (!ran() && std::chrono::steady_clock::now() < deadline) Sleep(100);
  ASSERT_TRUE(watch->SendCtrlC());
  CliResult exec = watch->Finish(30s);
  EXPECT_EQ(exec.status, 0) << exec.err;
  EXPECT_EQ(exec.err, "");
  EXPECT_TRUE(ran());
}

INSTANTIATE_TEST_SUITE_P(Table, CliExePathTest, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliExeBadInputFileTest, ExecRefusesABatchFile) {
  ScratchFile batch("netdetect_exe_test_event.bat", "@echo off\r\n");
  CliResult r = RunCli({"watch", "--config", "NUL", "--server", kRefused, "--exec", ".\\" + batch.path()});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "netdetect watch: --exec: cannot run '.\\" + batch.path() +
                       "': not an executable image; see 'netdetect watch --help'\n");
}

}  // namespace

// netdetect's bad inputs, --help and --version: each bad input ends with
// status 2, one line on standard error that names the problem, nothing on
// standard output, and nothing probed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/netdetect.h>

#include "net/cli_process.h"
#include "support/netns.h"

namespace {

using ndtest::RunCli;

// A directory of this test's own for files it writes; removed at the end.
class TempDir {
 public:
  // mkdtemp replaces the X's in the buffer it is given, so the pattern is a writable array and not
  // a string literal. The directory it makes is new for each object, so two tests never share
  // files.
  TempDir() {
    char pattern[] = "/tmp/ndcli-XXXXXX";
    m_strPath = mkdtemp(pattern);
  }
  // Removes the whole tree, with the subdirectories, FIFOs and module copies that tests put into
  // it. A copied TempDir would remove the same directory a second time, so keep one object and
  // pass its path.
  ~TempDir() { ndtest::RunProgram({"rm", "-rf", m_strPath}); }
  // The stream is a temporary, closed at the end of its statement, so the text is in the file
  // before the path is returned and handed to a command. An existing file is replaced. Directories
  // within the name are not created: a caller that writes "netdetect/config.toml" makes
  // "netdetect" first.
  std::string Write(const std::string& name, const std::string& text) const {
    std::string path = m_strPath + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  const std::string& path() const { return m_strPath; }

 private:
  std::string m_strPath;
};

// One row of the table below. The command stands last with a default, so that rows about check
// leave it out and rows about watch or wait add it at the end.
struct BadInput {
  const char* name;
  std::vector<std::string> args;  // after the command; a config text goes to --config
  const char* configText;         // null: no file written
  // Each of these must occur somewhere in the error line; their order and what stands between them
  // are not checked.
  std::vector<std::string> mustName;
  const char* command = "check";
};

// Every case names a server on loopback, so that a case that wrongly went on
// would probe nothing but 127.0.0.1.
const std::vector<BadInput> kBadInputs = {
    {"unknown option", {"--bogus"}, nullptr, {"--bogus"}},
    {"URL without scheme", {"--server", "127.0.0.1:80"}, nullptr, {"--server", "127.0.0.1:80", "not a URL"}},
    {"URL without host", {"--server", "http:///x"}, nullptr, {"http:///x", "host"}},
    {"URL with port out of range", {"--server", "http://127.0.0.1:70000/"}, nullptr, {"70000", "port"}},
    {"URL with user part", {"--server", "http://me@127.0.0.1/"}, nullptr, {"me@127.0.0.1", "user"}},
    {"URL with IPv6 literal", {"--server", "http://[::1]:8080/"}, nullptr, {"[::1]:8080", "IPv6", "IPv4 only"}},
    {"URL with bare IPv6 address", {"--server", "http://::1/"}, nullptr, {"http://::1/", "IPv6", "IPv4 only"}},
    {"proxy with IPv6 literal", {"--proxy", "[::1]:3128"}, nullptr, {"--proxy", "[::1]:3128", "IPv6", "IPv4 only"}},
    {"proxy without port", {"--proxy", "127.0.0.1"}, nullptr, {"--proxy", "127.0.0.1", "no port"}},
    {"proxy with port 0", {"--proxy", "127.0.0.1:0"}, nullptr, {"--proxy", "127.0.0.1:0", "port"}},
    {"proxy without host", {"--proxy", ":3128"}, nullptr, {"--proxy", ":3128", "host"}},
    {"unknown probe", {"--probe", "connect,smoke"}, nullptr, {"--probe", "smoke"}},
    {"unknown trace level", {"--trace", "loud"}, nullptr, {"--trace", "loud"}},
    {"config not TOML", {}, "servers = [\"http://127.0.0.1/\"\n", {"config.toml:", "not valid TOML"}},
    {"config unknown key", {}, "sever = \"http://127.0.0.1/\"\n", {"config.toml:1", "unknown key 'sever'"}},
    {"config value of wrong type", {}, "servers = \"http://127.0.0.1/\"\n", {"config.toml:1", "'servers'"}},
    {"config bad URL", {}, "servers = [\"http://127.0.0.1/\", \"127.0.0.2\"]\n", {"config.toml", "127.0.0.2"}},
    {"config empty server list", {}, "servers = []\n", {"config.toml", "servers", "empty"}},
    {"config bad proxy", {}, "servers = [\"http://127.0.0.1/\"]\nproxy = \"nowhere\"\n", {"config.toml", "nowhere"}},
    {"config bad per-URL proxy", {}, "[proxies]\n\"http://127.0.0.1/\" = \"127.0.0.1:99999\"\n", {"config.toml", "127.0.0.1:99999"}},
    {"config bad probe", {}, "probes = [\"ping\"]\n", {"config.toml", "ping"}},
    {"config dialup not boolean", {}, "dialup = \"no\"\n", {"config.toml:1", "dialup"}},
    {"timeout is not watch's", {"--timeout", "5"}, nullptr, {"'--timeout' is an option of check and wait, not of watch"}, "watch"},
    {"check timeout with a unit", {"--timeout", "2m"}, nullptr, {"'2m'", "without a unit"}},
    {"wait negative timeout", {"--timeout", "-1"}, nullptr, {"--timeout", "'-1'", "number of seconds"}, "wait"},
    {"wait word as timeout", {"--timeout", "soon"}, nullptr, {"--timeout", "'soon'"}, "wait"},
    {"wait empty timeout", {"--timeout", ""}, nullptr, {"--timeout", "''"}, "wait"},
    {"wait timeout with unit", {"--timeout", "30s"}, nullptr, {"--timeout", "'30s'"}, "wait"},
    {"wait infinite timeout", {"--timeout", "inf"}, nullptr, {"--timeout", "'inf'"}, "wait"},
    {"wait timeout not a number", {"--timeout", "nan"}, nullptr, {"--timeout", "'nan'"}, "wait"},
    {"wait timeout beyond a year", {"--timeout", "31536001"}, nullptr, {"--timeout", "'31536001'", "a year"}, "wait"},
    {"wait timeout without value", {"--timeout"}, nullptr, {"--timeout"}, "wait"},
    {"wait for network and Internet", {"--net", "--inet"}, nullptr, {"--net", "--inet", "not both"}, "wait"},
    {"wait URL without scheme", {"--server", "127.0.0.1:80"}, nullptr, {"--server", "127.0.0.1:80"}, "wait"},
    {"wait config unknown key", {}, "timeout = 5\n", {"config.toml:1", "unknown key 'timeout'"}, "wait"},
    {"misspelt option", {"--sever", "http://127.0.0.1:1/"}, nullptr, {"unknown option '--sever' (did you mean '--server'?)"}},
    {"misspelt flag", {"--jsn"}, nullptr, {"unknown option '--jsn' (did you mean '--json'?)"}},
    {"misspelt wait option", {"--timout", "5"}, nullptr, {"unknown option '--timout' (did you mean '--timeout'?)"}, "wait"},
    {"unknown short option", {"-x"}, nullptr, {"unknown option '-x'"}},
    {"empty value after equals", {"--timeout=", "--verbose"}, nullptr, {"option '--timeout' needs a value: '--timeout SECONDS'"}, "wait"},
    {"option as a value", {"--trace", "--verbose"}, nullptr, {"option '--trace' needs a value", "before '--verbose'"}},
    {"two URLs after one --server", {"--server", "http://127.0.0.1:1/", "http://127.0.0.1:2/"}, nullptr,
     {"unexpected argument 'http://127.0.0.1:2/'", "give --server again for each"}},
    {"a word after the options", {"now"}, nullptr, {"unexpected argument 'now'"}, "watch"},
    {"wait timeout with a unit", {"--timeout", "1s"}, nullptr, {"'1s'", "without a unit"}, "wait"},
    {"config empty probe list", {}, "servers = [\"http://127.0.0.1/\"]\nprobes = []\n", {"config.toml:2: probes", "no probe named"}},
    {"config bad proxy has its line", {}, "servers = [\"http://127.0.0.1/\"]\n\nproxy = \"nowhere\"\n", {"config.toml:3: proxy", "nowhere"}},
    {"config bad per-URL proxy has its line", {}, "[proxies]\n\"http://127.0.0.1/\" = \"127.0.0.1:0\"\n",
     {"config.toml:2: proxies.http://127.0.0.1/"}},
    {"config empty server list has its line", {}, "\nservers = []\n", {"config.toml:2: servers is empty"}},
};

// googletest finds this by argument-dependent lookup, so it has to stay in BadInput's namespace. A
// failing case is then shown by its name instead of by the bytes of the struct.
void PrintTo(const BadInput& input, std::ostream* os) { *os << input.name; }

class CliBadInputTest : public ::testing::TestWithParam<BadInput> {
 protected:
  void SetUp() override { NDTEST_SKIP_WITHOUT_CLI(); }
};

TEST_P(CliBadInputTest, ExitsTwoWithOneLineNamingTheProblem) {
  const BadInput& input = GetParam();
  TempDir dir;
  std::vector<std::string> args = {input.command};
  if (input.configText != nullptr) {
    args.insert(args.end(), {"--config", dir.Write("config.toml", input.configText)});
  } else {
    // Without --config the command would look for the user's own configuration file, and a row's
    // result would depend on who runs the test.
    args.insert(args.end(), {"--config", "/dev/null"});
  }
  // A row with a config text gets no fallback server, as the servers of its file are part of what
  // it tests. The search is for the exact word, so the row that misspells it as '--sever' still
  // gets the fallback.
  if (std::find(input.args.begin(), input.args.end(), "--server") == input.args.end() &&
      input.configText == nullptr) {
    args.insert(args.end(), {"--server", "http://127.0.0.1:1/"});
  }
  // The row's words go last because some rows end in the middle of an option: a lone '--timeout'
  // must be the last word, or the next one would be taken as its value.
  args.insert(args.end(), input.args.begin(), input.args.end());

  ndtest::CliResult r = RunCli(args);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  // Exactly one newline: a second message fails here, and so does a line left without its end.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // One style: the command, the problem, where to read on.
  const std::string name = std::string("netdetect ") + input.command;
  // rfind with position 0 can match at the start only, so this tests a prefix: for a row of wait
  // the line begins with "netdetect wait: ".
  EXPECT_EQ(r.err.rfind(name + ": ", 0), 0u) << r.err;
  const std::string see = input.configText != nullptr ? "; see CONFIGURATION FILE in netdetect(1)\n"
                                                      : "; see '" + name + " --help'\n";
  // Tests the end of the line. The sizes are compared first because the subtraction is unsigned:
  // on a shorter text it would wrap round to a huge position, and compare would throw.
  EXPECT_TRUE(r.err.size() > see.size() && r.err.compare(r.err.size() - see.size(), see.size(), see) == 0) << r.err;
  for (const std::string& word : input.mustName) EXPECT_NE(r.err.find(word), std::string::npos) << word << " in " << r.err;
}

// Whole command lines whose words are wrong before an option is looked at,
// each with the one line it gets.
struct CommandLine {
  std::vector<std::string> args;
  // The line without its newline, which the test adds when it compares.
  std::string line;
};

// Compares all of standard error, not single words as the table of bad inputs does, so a change of
// wording in the command has to be made here too.
TEST(CliCommandLineTest, EachMistakeGetsItsLine) {
  NDTEST_SKIP_WITHOUT_CLI();
  const CommandLine cases[] = {
      {{}, "netdetect: no command given; use check, watch or wait; see 'netdetect --help'"},
      {{"--json", "check"},
       "netdetect: options follow the command: write 'netdetect check --json', not 'netdetect --json check'; see "
       "'netdetect --help'"},
      {{"--json"},
       "netdetect: no command given before '--json'; use check, watch or wait, and options after it; see "
       "'netdetect --help'"},
      {{"chekc"}, "netdetect: unknown command 'chekc' (did you mean 'check'?); use check, watch or wait; see 'netdetect --help'"},
      {{"frobnicate"}, "netdetect: unknown command 'frobnicate'; use check, watch or wait; see 'netdetect --help'"},
      {{"check", "--sever", "http://127.0.0.1:1/"},
       "netdetect check: unknown option '--sever' (did you mean '--server'?); see 'netdetect check --help'"},
      {{"check", "--exec", "true"}, "netdetect check: '--exec' is an option of watch, not of check; see 'netdetect check --help'"},
      {{"check", "--", "--server"},
       "netdetect check: unexpected argument '--server' after '--' (check takes options only); see 'netdetect check "
       "--help'"},
      {{"check", "--JSON"}, "netdetect check: unknown option '--JSON' (did you mean '--json'?); see 'netdetect check --help'"},
      {{"WATCH"}, "netdetect: unknown command 'WATCH' (did you mean 'watch'?); use check, watch or wait; see 'netdetect --help'"},
      // Text from the command line is quoted cut, once.
      {{"check", "--server", "http://x:99999/" + std::string(10000, 'b')},
       "netdetect check: --server: 'http://x:99999/" + std::string(62, 'b') +
           "...' has a port that is not 1 to 65535; write scheme://host[:port][/path], e.g. http://192.0.2.1:8080/; see "
           "'netdetect check --help'"},
  };
  for (const CommandLine& c : cases) {
    ndtest::CliResult r = RunCli(c.args);
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.line + "\n");
  }
}

// The third argument turns a row's name into a test name. googletest takes letters, digits and
// underscores there and wants each name once in the suite, so two rows must differ in more than
// spaces or punctuation: "URL without host" becomes "URL_without_host".
INSTANTIATE_TEST_SUITE_P(Table, CliBadInputTest, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // isalnum is undefined for negative values other than EOF, which a
                           // plain char can hold, hence the cast.
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                           return name;
                         });

// For tests that need files of their own or an environment. googletest makes a new fixture object
// for each test, so each starts with an empty m_Dir, and its destructor removes the directory even
// when an ASSERT left the test early.
class CliFileTest : public ::testing::Test {
 protected:
  void SetUp() override { NDTEST_SKIP_WITHOUT_CLI(); }
  // A bad input that must end with status 2 and name every word.
  void ExpectUsageError(const std::vector<std::string>& args, const std::vector<std::string>& words,
                        const std::vector<std::string>& environment = {}) {
    ndtest::CliResult r = RunCli(args, "", std::chrono::seconds(60), environment);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    for (const std::string& word : words) EXPECT_NE(r.err.find(word), std::string::npos) << word << " in " << r.err;
  }
  TempDir m_Dir;
};

TEST_F(CliFileTest, MissingConfigFileIsNamed) {
  // The path is never created. The file was asked for by name, so its absence is an error and not
  // a reason to go on without a configuration.
  std::string path = m_Dir.path() + "/absent.toml";
  ExpectUsageError({"check", "--config", path, "--server", "http://127.0.0.1:1/"}, {path, "cannot read"});
}

TEST_F(CliFileTest, UnreadableConfigFileIsNamed) {
  // A directory cannot be read as a file, even by root.
  ExpectUsageError({"check", "--config", m_Dir.path(), "--server", "http://127.0.0.1:1/"},
                   {m_Dir.path(), "cannot read"});
}

TEST_F(CliFileTest, MalformedUserConfigIsFoundAtTheUsualPath) {
  // Write makes no directories, so the one that the command looks into below XDG_CONFIG_HOME is
  // made here. The command line has no --config, as that would replace the search this test is
  // about.
  ASSERT_EQ(mkdir((m_Dir.path() + "/netdetect").c_str(), 0700), 0);
  std::string path = m_Dir.Write("netdetect/config.toml", "probes = [\n");
  ExpectUsageError({"check", "--server", "http://127.0.0.1:1/"}, {path, "not valid TOML"},
                   {"XDG_CONFIG_HOME=" + m_Dir.path()});
}

TEST_F(CliFileTest, BadRegistryFileIsNamedWithItsLine) {
  std::string path = m_Dir.Write("registry.txt",
                                 "# switch\nHKLM\\" + std::string(hostapi::kDialupSwitchKey) + "\\" +
                                     hostapi::kDialupSwitchValue + " = dword:x\n");
  ExpectUsageError({"check", "--config", "/dev/null", "--server", "http://127.0.0.1:1/",
                    "--registry", path},
                   {path + ":2", "see REGISTRY FILE in netdetect(1)"});
}

TEST_F(CliFileTest, RegistryHexadecimalWithoutDigitsIsNamed) {
  std::string path = m_Dir.Write("registry.txt", "HKLM\\Software\\X\\Y = dword:0x\n");
  ExpectUsageError({"check", "--config", "/dev/null", "--server", "http://127.0.0.1:1/", "--registry", path},
                   {path + ":1", "dword: 0x needs hexadecimal digits after it"});
}

TEST_F(CliFileTest, MissingModuleFileIsNamed) {
  std::string path = m_Dir.path() + "/netdetect.so";
  ExpectUsageError({"check", "--config", "/dev/null", "--server", "http://127.0.0.1:1/", "--module", path},
                   {path, "cannot load the module", "--module"});
  // The same missing path, now from the environment: the error names the file again, but
  // '--module' is not asked for, since the user did not write it.
  ExpectUsageError({"check", "--config", "/dev/null", "--server", "http://127.0.0.1:1/"},
                   {path, "cannot load the module"}, {"NETDETECT_MODULE=" + path});
}

TEST_F(CliFileTest, ModuleFileThatIsNotAModuleIsRefused) {
  std::string text = m_Dir.Write("text.so", "not an ELF file\n");
  ExpectUsageError({"check", "--config", "/dev/null", "--server", "http://127.0.0.1:1/", "--module", text},
                   {text, "cannot load the module"});
  // An ELF file of this machine without the metadata resource.
  ExpectUsageError({"check", "--config", "/dev/null", "--server", "http://127.0.0.1:1/", "--module", ndtest::CliPath()},
                   {ndtest::CliPath(), "cannot load the module", hostapi::kMetadataSection});
}

TEST_F(CliFileTest, ModuleWhoseMetadataDigestFailsIsRefused) {
  // A copy of the real module with one byte of its metadata digest changed.
  std::string copy = m_Dir.path() + "/netdetect.so";
  // The byte is changed in a copy: the module of the build is what other tests load.
  ASSERT_EQ(ndtest::RunProgram({"cp", NETDETECT_MODULE_PATH, copy}), 0);
  std::string dump;
  // objdump -h prints a table of the file's sections, from which the metadata's place in the file
  // is read.
  ASSERT_EQ(ndtest::RunProgram({"objdump", "-h", copy}, &dump), 0);
  size_t at = dump.find(hostapi::kMetadataSection);
  ASSERT_NE(at, std::string::npos);
  // Columns: Idx Name Size VMA LMA File-off Algn.
  char name[64];
  unsigned long size = 0, vma = 0, lma = 0, offset = 0;
  // rfind goes back from the section's name to the newline before it, so the scan starts at the
  // row's index. That number is read but not stored (%*d) and does not count, which leaves five
  // conversions; %63s leaves room in name for the terminating zero.
  ASSERT_EQ(std::sscanf(dump.c_str() + dump.rfind('\n', at) + 1, "%*d %63s %lx %lx %lx %lx", name, &size, &vma,
                        &lma, &offset),
            5);
  std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
  // The last byte of the section: with size 0x40 at file offset 0x1000 it is at 0x103f.
  file.seekg(static_cast<std::streamoff>(offset + size - 1));
  char last = 0;
  file.read(&last, 1);
  // XOR with a constant that is not zero gives a different byte whatever was there, which writing
  // a fixed value would not ensure.
  last = static_cast<char>(last ^ 0x5A);
  // The read moved the position one past the byte, and a file stream needs a seek between reading
  // and writing in any case.
  file.seekp(static_cast<std::streamoff>(offset + size - 1));
  file.write(&last, 1);
  // Closing writes out the buffered byte; without it the command could load the copy unchanged.
  file.close();
  ExpectUsageError({"check", "--config", "/dev/null", "--server", "http://127.0.0.1:1/", "--module", copy},
                   {copy, "cannot load the module", "not a netdetect module this command can run"});
  // Building would not help: the file is there, and not the build's.
  ndtest::CliResult r = RunCli({"check", "--config", "/dev/null", "--server", "http://127.0.0.1:1/", "--module", copy});
  EXPECT_EQ(r.err.find("scripts/netdetect"), std::string::npos) << r.err;
}

// A FIFO would hold an open until a writer came, a device like /dev/zero
// never ends: every file the command is given is opened without waiting,
// taken only as a regular file, and read only up to its bound.
TEST_F(CliFileTest, FilesThatAreNotRegularOrTooLargeAreRefusedAtOnce) {
  const std::string fifo = m_Dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The file is one long TOML comment of 2 MiB and 3 bytes, against a bound of 1 MiB. Its syntax
  // is valid, so its size is the one thing to refuse it for.
  const std::string large = m_Dir.Write("large.toml", "# " + std::string(2 * 1024 * 1024, 'x') + "\n");
  const std::vector<std::string> check = {"check", "--server", "http://127.0.0.1:1/"};
  struct Case {
    std::string option, path, says;
  };
  const Case cases[] = {
      {"--config", fifo, "not a regular file"},     {"--config", "/dev/zero", "not a regular file"},
      {"--config", large, "larger than 1 MiB"},     {"--registry", fifo, "not a regular file"},
      {"--registry", "/dev/zero", "not a regular file"}, {"--registry", large, "larger than 1 MiB"},
      {"--module", fifo, "not a regular file"},     {"--module", "/dev/zero", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option + " " + c.path);
    std::vector<std::string> args = check;
    // A case about --config brings its own file; the others get an empty configuration, so that
    // the user's own does not come into play.
    if (c.option != "--config") args.insert(args.end(), {"--config", "/dev/null"});
    args.insert(args.end(), {c.option, c.path});
    // A shorter limit than elsewhere, since the failure looked for is a command that hangs in
    // opening a FIFO or reads a device without end. The elapsed time is checked as well.
    ndtest::CliResult r = RunCli(args, "", std::chrono::seconds(10));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_LT(r.elapsed, std::chrono::seconds(5));
    EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// An answer that cannot be written is not an answer: status 74, whatever
// the probe found.
TEST_F(CliFileTest, AnAnswerThatCannotBeWrittenIsAnError) {
  struct Case {
    const char* redirection;
    const char* says;
  };
  // /dev/full can be opened, but each write to it fails with ENOSPC, while '>&-' starts the
  // command with descriptor 1 closed. The two reach different messages, yet must end with the same
  // status.
  for (const Case& c : {Case{"> /dev/full", "cannot write the answer to standard output: No space left on device"},
                        Case{">&-", "standard output is closed"}}) {
    SCOPED_TRACE(c.redirection);
    // Runs the JSON answer and the text answer, despite the variable's name: both have to notice
    // the failed write.
    for (const char* json : {"--json", "--verbose"}) {
      // The words after the second "bash" become "$@", that is, the command line under test. The
      // redirection covers that command alone. The shell itself ends with the status of echo, so
      // the command's status is passed on as text on standard error.
      const std::string script = std::string("\"$@\" ") + c.redirection + "; echo \"status $?\" >&2";
      ndtest::CliResult r = ndtest::CliProcess({"bash", "-c", script, "bash", ndtest::CliPath(), "check", "--config",
                                                "/dev/null", "--server", "http://127.0.0.1:1/", json})
                                .Finish(std::chrono::seconds(30));
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("status 74\n"), std::string::npos) << r.err;
    }
  }
}

std::string CopyOfTheModule(const std::string& dir) {
  const std::string copy = dir + "/netdetect.so";
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one. If cp fails the path is still returned, and the caller goes on with a test
  // already marked as failed.
  EXPECT_EQ(ndtest::RunProgram({"cp", NETDETECT_MODULE_PATH, copy}), 0);
  return copy;
}

TEST_F(CliFileTest, ModuleWhoseEntryIsNotInItsCodeIsRefused) {
  const std::string copy = CopyOfTheModule(m_Dir.path());
  {
    // e_entry, the word at 24, made 1: the digest covers the metadata only.
    std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
    // The array has the width of an address, as e_entry has, and its other bytes are zero, so a
    // little-endian machine reads it as 1. Offset 24 is right for 32-bit and 64-bit files alike:
    // 16 bytes of e_ident, then 2 + 2 + 4 before the entry.
    const char one[sizeof(void*)] = {1};
    file.seekp(24);
    file.write(one, sizeof one);
  }
  // The block above has closed the file, so the change is on disk. The message must be about the
  // entry point, which shows that the metadata was accepted first.
  ExpectUsageError({"check", "--config", "/dev/null", "--server", "http://127.0.0.1:1/", "--module", copy},
                   {copy, "the module has no valid entry point"});
}

// One thread cuts and rewrites a copy of the module while the command loads
// it again and again: each run loads a whole copy or says why not, never
// dies of the file changing under it (SIGBUS).
TEST_F(CliFileTest, AModuleFileChangingWhileLoadedIsAUsageErrorNeverACrash) {
  const std::string copy = CopyOfTheModule(m_Dir.path());
  std::ifstream in(NETDETECT_MODULE_PATH, std::ios::binary);
  // The bytes are read once from the build's module, before the thread starts, so the rewriter
  // copies from memory and never from the file it is cutting. The extra parentheses keep the line
  // from being parsed as a function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::atomic<bool> done{false};
  std::thread rewriter([&] {
    while (!done) {
      // Opening with trunc cuts the file to nothing, then the bytes come back and the temporary
      // stream closes. A command started meanwhile can find the file empty, partly written or
      // whole.
      std::ofstream(copy, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    }
  });
  std::map<int, int> statuses;
  std::set<std::string> messages;
  for (int i = 0; i < 800; ++i) {
    // No ASSERT may stand between the start of the thread and its join: leaving the test with the
    // thread still joinable would end the whole test program through std::terminate.
    ndtest::CliResult r = RunCli({"check", "--config", "/dev/null", "--probe", "connect", "--server",
                                  "http://127.0.0.1:1/", "--module", copy},
                                 "", std::chrono::seconds(10));
    ++statuses[r.status];
    // Keeps the problem and drops the "; see ..." that follows it. Without a semicolon find gives
    // npos and substr keeps the whole text. The set holds each different message once, however
    // many runs gave it.
    if (r.status == 2) messages.insert(r.err.substr(0, r.err.find(';')));
  }
  // Must come before the join, which would otherwise wait for a loop that never ends.
  done = true;
  rewriter.join();
  std::string seen;
  for (const auto& [status, count] : statuses) seen += std::to_string(status) + ": " + std::to_string(count) + "\n";
  for (const std::string& m : messages) seen += m + "\n";
  // 1 is a run that loaded the module and found no server answering on port 1, 2 is a copy refused
  // as a usage error. Death by a signal would show up as some other status. The counts of all runs
  // are printed on failure.
  for (const auto& [status, count] : statuses) EXPECT_TRUE(status == 1 || status == 2) << seen;
  // "Success" is the text for errno 0: it would mean that a message was made from an error number
  // that no failed call had set.
  for (const std::string& m : messages) EXPECT_EQ(m.find("Success"), std::string::npos) << seen;
}

// A resource limit of the process is said as one: never as no network,
// never as a module file to build. Too few descriptors are found before
// anything runs; too little address space wherever it bites (or before the
// command starts, in the system's loader).
TEST_F(CliFileTest, AResourceLimitIsSaidAsOne) {
  // 31 is the largest limit that is still too low, one below the 32 the command asks for.
  for (int files : {6, 12, 31}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(files));
    const ndtest::CliResult r =
        ndtest::CliProcess({"bash", "-c", "ulimit -n " + std::to_string(files) + " && exec \"$@\"", "bash",
                            ndtest::CliPath(), "check", "--config", "/dev/null", "--server", "http://127.0.0.1:1/"})
            .Finish(std::chrono::seconds(60));
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    EXPECT_EQ(r.err, "netdetect: the limit of open files (ulimit -n) is " + std::to_string(files) +
                         ", below the 32 the command needs; raise it\n");
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Leaves the test here, after the cases for open files have run; their failures still count.
  GTEST_SKIP() << "the sanitizers reserve more address space than any small limit allows";
#else
  // ulimit -v counts in KiB. Eleven limits from 6000 to 16000 make the shortage strike at
  // different points of the start and the load, so no single status can be expected for each.
  for (int kilobytes = 6000; kilobytes <= 16000; kilobytes += 1000) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kilobytes));
    const ndtest::CliResult r =
        ndtest::CliProcess({"bash", "-c", "ulimit -v " + std::to_string(kilobytes) + " && exec \"$@\"", "bash",
                            ndtest::CliPath(), "check", "--config", "/dev/null", "--server", "http://127.0.0.1:1/"})
            .Finish(std::chrono::seconds(60));
    EXPECT_EQ(r.err.find("build it"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("network:   off"), std::string::npos) << r.out;
    if (r.status == 5) {
      EXPECT_NE(r.err.find("a resource limit of this process"), std::string::npos) << r.err;
    }
    // 1 means there was room enough and the check ran, finding no server; 5 is the command's own
    // report of the limit; 127 comes from the system's loader when it cannot map the libraries,
    // before the command's code runs.
    EXPECT_TRUE(r.status == 1 || r.status == 5 || r.status == 127) << r.status << r.out << r.err;
  }
#endif
}

TEST_F(CliFileTest, UnknownCommandIsNamed) {
  ExpectUsageError({"frobnicate", "--server", "http://127.0.0.1:1/"}, {"frobnicate"});
  // The first word is an option, so the command is missing rather than unknown, and the line has
  // to list the choices.
  ExpectUsageError({"--server", "http://127.0.0.1:1/"}, {"no command", "check, watch or wait"});
}

TEST(CliHelpTest, HelpAndVersionExitZero) {
  NDTEST_SKIP_WITHOUT_CLI();
  ndtest::CliResult help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"check", "watch", "wait"}) EXPECT_NE(help.out.find(word), std::string::npos) << word;
  // Each command's help lists the options it takes.
  ndtest::CliResult checkHelp = RunCli({"check", "--help"});
  EXPECT_EQ(checkHelp.status, 0);
  for (const char* word : {"--server", "--proxy", "--probe", "--no-dialup", "--config", "--json", "--trace"}) {
    EXPECT_NE(checkHelp.out.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(checkHelp.out.find("--inet"), std::string::npos) << checkHelp.out;
  EXPECT_NE(checkHelp.out.find("--timeout SECONDS"), std::string::npos) << checkHelp.out;
  ndtest::CliResult watchHelp = RunCli({"watch", "--help"});
  EXPECT_EQ(watchHelp.status, 0);
  EXPECT_NE(watchHelp.out.find("--inet"), std::string::npos);
  EXPECT_NE(watchHelp.out.find("--server"), std::string::npos);
  // watch refuses --timeout, as a row of the bad inputs shows. The search covers the whole text,
  // so a mere mention of that option in watch's help would fail here too.
  EXPECT_EQ(watchHelp.out.find("--timeout"), std::string::npos) << watchHelp.out;
  ndtest::CliResult waitHelp = RunCli({"wait", "--help"});
  EXPECT_EQ(waitHelp.status, 0);
  for (const char* word : {"--timeout SECONDS", "--net", "--inet", "--server", "--json", "--trace"}) {
    EXPECT_NE(waitHelp.out.find(word), std::string::npos) << word;
  }
  ndtest::CliResult version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("netdetect ", 0), 0u) << version.out;
  // After a command too, and the same.
  for (const char* command : {"check", "watch", "wait"}) {
    // Neither a server nor a configuration is given: --version has to be answered before those are
    // looked at or missed.
    ndtest::CliResult after = RunCli({command, "--version"});
    EXPECT_EQ(after.status, 0) << command << after.err;
    EXPECT_EQ(after.out, version.out) << command;
  }
  // One URL per --server, as the help says.
  EXPECT_NE(checkHelp.out.find("--server URL "), std::string::npos) << checkHelp.out;
  // The check before this one would also pass on "--server URL ...", which begins with the same
  // characters, so the repeated form is ruled out separately.
  EXPECT_EQ(checkHelp.out.find("--server URL ..."), std::string::npos) << checkHelp.out;
}

}  // namespace

// The netdetect command run as a user runs it: a child process with its
// standard output and standard error read by the test (through pipes, or a
// pseudo-terminal for both when the test needs a terminal), under a bound.
//
// Threading: one test thread owns a CliProcess. Ownership: the destructor
// kills a child still running and reaps it, so a failing test leaves none.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace ndtest {

// The built command, or empty when this build has none (the 32-bit one).
std::string CliPath();

#define NDTEST_SKIP_WITHOUT_CLI()                                            \
  do {                                                                      \
    if (::ndtest::CliPath().empty()) GTEST_SKIP() << "no netdetect command in this build"; \
  } while (0)

struct CliResult {
  int status = -1;  // exit status; -1 when killed after the bound
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};
};

class CliProcess {
 public:
  enum class Output { kPipes, kTerminal };

  // Runs argv[0] with the rest; `namespaceName` non-empty runs it inside that
  // network namespace through `ip netns exec`. `environment` adds NAME=VALUE
  // entries to the test's own.
  CliProcess(const std::vector<std::string>& args, const std::string& namespaceName = "",
             Output output = Output::kPipes, const std::vector<std::string>& environment = {});
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Reads output until standard output holds `text` at or after byte `from`
  // (true) or the bound passes or the child ends first (false).
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds bound, size_t from = 0);
  // The same for standard error, from its start.
  bool WaitForErrorOutput(const std::string& text, std::chrono::milliseconds bound);
  void Signal(int signal);
  // Reads until the child ends; kills it when the bound passes first.
  CliResult Finish(std::chrono::milliseconds bound);

  const std::string& out() const { return m_strOut; }
  // The child's process id (`ip netns exec` execs the command in place).
  pid_t pid() const { return m_nPid; }

 private:
  // Reads what is there, waiting at most `wait`; false once every stream ended.
  bool ReadSome(std::chrono::milliseconds wait);
  bool WaitFor(const std::string& stream, const std::string& text, std::chrono::milliseconds bound, size_t from);

  pid_t m_nPid = -1;
  int m_nOutFd = -1;
  int m_nErrFd = -1;
  std::string m_strOut;
  std::string m_strErr;
  std::chrono::steady_clock::time_point m_Start;
};

// How many times `what` occurs in `text` (a line of output, say).
inline size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// Runs netdetect with `args` (the command's path is added) to its end.
CliResult RunCli(const std::vector<std::string>& args, const std::string& namespaceName = "",
                 std::chrono::milliseconds bound = std::chrono::seconds(60),
                 const std::vector<std::string>& environment = {});

}  // namespace ndtest

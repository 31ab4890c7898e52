// netdetect.exe run as a user runs it on Windows: a child process whose
// standard output and standard error the test reads through pipes, under a
// bound. Text arrives as the console runtime writes it; CRLF line ends are
// read as "\n", so expectations read as they do on Linux.
//
// Threading: one test thread owns a ConsoleProcess; a reader thread per
// pipe fills the texts. Ownership: the destructor terminates a child still
// running and joins the readers, so a failing test leaves nothing behind.
// Children are started one at a time: each inherits the pipes of any other
// child started while it runs.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ndtest {

// The built netdetect.exe.
std::string CliPath();

struct CliResult {
  int status = -1;  // exit status; -1 when terminated after the bound
  DWORD pid = 0;
  std::string out;
  std::string err;
};

class ConsoleProcess {
 public:
  // kOwnConsole gives the child a console of its own, which SendCtrlC
  // needs; its standard streams are still the test's pipes.
  enum class Console { kNone, kOwnConsole };

  // `args` are UTF-8, the program's path first.
  ConsoleProcess(const std::vector<std::string>& args, Console console = Console::kNone);
  ~ConsoleProcess();
  ConsoleProcess(const ConsoleProcess&) = delete;
  ConsoleProcess& operator=(const ConsoleProcess&) = delete;

  // True once standard output holds `text`; false when the bound passes or
  // the child ends first.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds bound);
  // The same for standard error.
  bool WaitForErrorOutput(const std::string& text, std::chrono::milliseconds bound);
  // Ctrl-C as the child's console delivers it when a person presses it.
  // The test process joins that console for the moment and ignores Ctrl-C
  // from then on.
  bool SendCtrlC();
  // Waits for the end; terminates the child when the bound passes first.
  CliResult Finish(std::chrono::milliseconds bound);

  std::string out();
  DWORD pid() const { return m_process.dwProcessId; }

 private:
  void Read(HANDLE pipe, std::string* sink);
  // `stream` is m_out or m_err.
  bool WaitFor(const std::string& stream, const std::string& text, std::chrono::milliseconds bound);

  PROCESS_INFORMATION m_process{};
  HANDLE m_outRead = nullptr;
  HANDLE m_errRead = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_out;  // guarded by m_mutex
  std::string m_err;  // guarded by m_mutex
  int m_open = 0;     // readers still reading; guarded by m_mutex
  std::thread m_outReader;
  std::thread m_errReader;
};

// Runs netdetect.exe with `args` (its path is added) to its end.
CliResult RunCli(const std::vector<std::string>& args,
                 std::chrono::milliseconds bound = std::chrono::seconds(60));

}  // namespace ndtest

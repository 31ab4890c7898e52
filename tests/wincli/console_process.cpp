/*
 * Starts a program with its standard output and error on pipes, and gathers both texts while it
 * runs. The constructor builds the command line, starts the child and then one reader thread per
 * pipe; the readers append under the mutex and wake whoever waits for a text. Each reader counts
 * itself out when its pipe ends, so a wait gives up early once both are done. Finish joins the
 * readers, so it is called once and last; the destructor copes with either case.
 */
#include "wincli/console_process.h"

#include <stdexcept>

#include <host/windows_text.h>

namespace ndtest {

namespace {

// One argument as the C runtime's command-line parser reads it back:
// quoted when needed, backslashes doubled only before a quote.
std::string Quote(const std::string& arg) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1: a\"b has one, so three precede the quote.
    // Before any other character they stay as they are.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// A pipe whose write end the child inherits.
void ChildPipe(HANDLE* read, HANDLE* write) {
  // Both ends are created inheritable; the read end then has the flag cleared, so that it stays in
  // this process alone.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(read, write, &inherit, 0) || !SetHandleInformation(*read, HANDLE_FLAG_INHERIT, 0)) {
    throw std::runtime_error("CreatePipe: error " + std::to_string(GetLastError()));
  }
}

std::string WithoutCarriageReturns(std::string text) {
  // After the erase, `at` stands on the "\n", so each line end loses one "\r"; a lone "\r" stays.
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  return text;
}

}  // namespace

std::string CliPath() { return NETDETECT_CLI_PATH; }

ConsoleProcess::ConsoleProcess(const std::vector<std::string>& args, Console console) {
  std::string commandLine;
  for (const std::string& arg : args) commandLine += (commandLine.empty() ? "" : " ") + Quote(arg);

  HANDLE outWrite = nullptr;
  HANDLE errWrite = nullptr;
  ChildPipe(&m_outRead, &outWrite);
  ChildPipe(&m_errRead, &errWrite);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // A child that reads standard input meets its end at once instead of waiting.
  HANDLE nothing = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  const DWORD flags = console == Console::kOwnConsole ? CREATE_NEW_CONSOLE : 0;
  // Wide: a word outside the ANSI code page reaches the child as it is.
  std::wstring wideLine = ndhost::WideFromUtf8(commandLine);
  // The call may write to the command line, hence the mutable buffer. Inheritance must be on for
  // the three standard handles to reach the child.
  const BOOL started = CreateProcessW(nullptr, wideLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                      nullptr, &startup, &m_process);
  // Read before the CloseHandle calls, which may change it.
  const DWORD error = GetLastError();
  // The child holds its own copies; the readers see the end of a stream
  // once the child's are closed.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  CloseHandle(nothing);
  // A constructor that throws gets no destructor call, so the read ends are closed here.
  if (!started) {
    CloseHandle(m_outRead);
    CloseHandle(m_errRead);
    throw std::runtime_error("CreateProcess " + commandLine + ": error " + std::to_string(error));
  }
  // Set before the readers start, since each counts it down at its end.
  m_open = 2;
  m_outReader = std::thread([this] { Read(m_outRead, &m_out); });
  m_errReader = std::thread([this] { Read(m_errRead, &m_err); });
}

ConsoleProcess::~ConsoleProcess() {
  // A zero wait only asks whether the child still runs. It must be ended before the joins, as the
  // readers block until the pipes close.
  if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(m_process.hProcess, 1);
  if (m_outReader.joinable()) m_outReader.join();
  if (m_errReader.joinable()) m_errReader.join();
  CloseHandle(m_outRead);
  CloseHandle(m_errRead);
  CloseHandle(m_process.hThread);
  CloseHandle(m_process.hProcess);
}

void ConsoleProcess::Read(HANDLE pipe, std::string* sink) {
  char buffer[4096];
  DWORD got = 0;
  // Ends when the child's end is closed: at its exit, or its termination.
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    // Locked only after ReadFile returns, so a reader blocked on a silent child holds up nobody.
    std::lock_guard lock(m_mutex);
    sink->append(buffer, got);
    m_changed.notify_all();
  }
  std::lock_guard lock(m_mutex);
  --m_open;
  m_changed.notify_all();
}

bool ConsoleProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds bound) {
  return WaitFor(m_out, text, bound);
}

bool ConsoleProcess::WaitForErrorOutput(const std::string& text, std::chrono::milliseconds bound) {
  return WaitFor(m_err, text, bound);
}

bool ConsoleProcess::WaitFor(const std::string& stream, const std::string& text, std::chrono::milliseconds bound) {
  std::unique_lock lock(m_mutex);
  // The condition also holds when both streams have ended, so the text is looked for once more to
  // tell the two apart. The whole stream is converted each time, because a "\r" and its "\n" may
  // arrive in separate reads.
  return m_changed.wait_for(lock, bound, [&] {
    return WithoutCarriageReturns(stream).find(text) != std::string::npos || m_open == 0;
  }) && WithoutCarriageReturns(stream).find(text) != std::string::npos;
}

bool ConsoleProcess::SendCtrlC() {
  // A process can be attached to one console at a time, so it leaves its own first.
  FreeConsole();
  if (!AttachConsole(m_process.dwProcessId)) return false;
  // Group 0: every process of the console, this one too.
  SetConsoleCtrlHandler(nullptr, TRUE);
  const BOOL sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  FreeConsole();
  return sent != 0;
}

CliResult ConsoleProcess::Finish(std::chrono::milliseconds bound) {
  CliResult result;
  result.pid = m_process.dwProcessId;
  DWORD code = 0;
  // On a time-out the status stays -1, and the termination lets the joins below return.
  if (WaitForSingleObject(m_process.hProcess, static_cast<DWORD>(bound.count())) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(m_process.hProcess, &code)) {
    result.status = static_cast<int>(code);
  } else {
    TerminateProcess(m_process.hProcess, 1);
  }
  // Joined before the texts are copied, so output still in the pipes at exit is included.
  m_outReader.join();
  m_errReader.join();
  std::lock_guard lock(m_mutex);
  result.out = WithoutCarriageReturns(m_out);
  result.err = WithoutCarriageReturns(m_err);
  return result;
}

std::string ConsoleProcess::out() {
  std::lock_guard lock(m_mutex);
  return WithoutCarriageReturns(m_out);
}

CliResult RunCli(const std::vector<std::string>& args, std::chrono::milliseconds bound) {
  std::vector<std::string> argv = {CliPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return ConsoleProcess(argv).Finish(bound);
}

}  // namespace ndtest

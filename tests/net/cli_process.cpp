/*
 * Runs a child process and gathers what it writes in two strings. The constructor forks and keeps
 * the reading ends; ReadSome alone reads them, called by WaitFor until a text appears and by
 * Finish until both streams have ended. A descriptor of -1 means a stream that ended or was not
 * opened, and a process id of -1 a child already reaped. Nothing is read between calls, so a child
 * that fills its pipe blocks until the next one.
 */
#include "cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace ndtest {

std::string CliPath() {
  // Another build of the command to run these tests against (an older one,
  // to see a test fail where the fault is).
  if (const char* other = std::getenv("NDTEST_CLI_PATH"); other != nullptr && *other != '\0') return other;
#ifdef NETDETECT_CLI_PATH
  return NETDETECT_CLI_PATH;
#else
  return "";
#endif
}

CliProcess::CliProcess(const std::vector<std::string>& args, const std::string& namespaceName,
                       Output output, const std::vector<std::string>& environment)
    : m_Start(std::chrono::steady_clock::now()) {
  std::vector<std::string> argv;
  if (!namespaceName.empty()) argv = {"ip", "netns", "exec", namespaceName};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers lead into argv's strings, so argv must not change from here to the exec.
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // Built before fork: the child may only exec.
  std::vector<std::string> env = environment;
  // The caller's entries stand before the inherited ones: glibc's getenv returns the first match,
  // so they win.
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  std::vector<char*> cenv;
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  int terminal = -1;
  if (output == Output::kTerminal) {
    if (openpty(&m_nOutFd, &terminal, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty");
    fcntl(m_nOutFd, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
  } else if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }

  m_nPid = fork();
  if (m_nPid < 0) throw std::runtime_error("fork");
  if (m_nPid == 0) {
    int nullIn = open("/dev/null", O_RDONLY);
    dup2(nullIn, STDIN_FILENO);
    if (output == Output::kTerminal) {
      // A session of its own takes the child off the test's controlling terminal.
      setsid();
      dup2(terminal, STDOUT_FILENO);
      dup2(terminal, STDERR_FILENO);
    } else {
      // A dup2 copy does not inherit close-on-exec, so these stay open across the exec while the
      // pipes' own descriptors close.
      dup2(outPipe[1], STDOUT_FILENO);
      dup2(errPipe[1], STDERR_FILENO);
    }
    execvpe(cargv[0], cargv.data(), cenv.data());
    // _exit skips the exit handlers and stdio buffers copied from the test; 127 is also the
    // shell's status for a command not found.
    _exit(127);
  }
  if (output == Output::kTerminal) {
    close(terminal);
  } else {
    // While the test held a writing end, reading would never come to the end of the stream.
    close(outPipe[1]);
    close(errPipe[1]);
    m_nOutFd = outPipe[0];
    m_nErrFd = errPipe[0];
  }
}

CliProcess::~CliProcess() {
  if (m_nPid > 0) {
    kill(m_nPid, SIGKILL);
    waitpid(m_nPid, nullptr, 0);
  }
  if (m_nOutFd >= 0) close(m_nOutFd);
  if (m_nErrFd >= 0) close(m_nErrFd);
}

bool CliProcess::ReadSome(std::chrono::milliseconds wait) {
  pollfd fds[2];
  std::string* sinks[2];
  nfds_t n = 0;
  // Both arrays are filled in step: once standard output has ended, fds[0] is standard error and
  // sinks[0] is m_strErr.
  if (m_nOutFd >= 0) fds[n] = {m_nOutFd, POLLIN, 0}, sinks[n++] = &m_strOut;
  if (m_nErrFd >= 0) fds[n] = {m_nErrFd, POLLIN, 0}, sinks[n++] = &m_strErr;
  if (n == 0) return false;
  // A time-out is not an end, so it gives true and the caller's deadline decides.
  if (poll(fds, n, static_cast<int>(wait.count())) <= 0) return true;
  for (nfds_t i = 0; i < n; ++i) {
    // A hang-up may come without POLLIN, so whatever event is set leads to a read, which then
    // finds the end.
    if (fds[i].revents == 0) continue;
    char buffer[4096];
    ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
    if (got > 0) {
      sinks[i]->append(buffer, static_cast<size_t>(got));
      continue;
    }
    // End of the stream (a pseudo-terminal reports EIO once the child is gone).
    close(fds[i].fd);
    (fds[i].fd == m_nOutFd ? m_nOutFd : m_nErrFd) = -1;
  }
  return true;
}

bool CliProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds bound, size_t from) {
  return WaitFor(m_strOut, text, bound, from);
}

bool CliProcess::WaitForErrorOutput(const std::string& text, std::chrono::milliseconds bound) {
  return WaitFor(m_strErr, text, bound, 0);
}

bool CliProcess::WaitFor(const std::string& stream, const std::string& text, std::chrono::milliseconds bound,
                         size_t from) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  // ReadSome appends to the string that `stream` refers to. The search comes before the clock, so
  // text already read is found even with a bound of 0.
  while (stream.find(text, from) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(std::min(left, std::chrono::milliseconds(100)))) return false;
  }
  return true;
}

void CliProcess::Signal(int signal) {
  if (m_nPid > 0) kill(m_nPid, signal);
}

// Call it once: afterwards m_nPid is -1, which waitpid would take for any child.
CliResult CliProcess::Finish(std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline && ReadSome(std::chrono::milliseconds(100))) {
  }
  CliResult result;
  int wstatus = 0;
  if (m_nOutFd >= 0 || m_nErrFd >= 0) kill(m_nPid, SIGKILL);  // the bound passed
  waitpid(m_nPid, &wstatus, 0);
  m_nPid = -1;
  // A child ended by a signal has no exit status, so a signal it does not catch gives -1 too.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.out = m_strOut;
  result.err = m_strErr;
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - m_Start);
  return result;
}

CliResult RunCli(const std::vector<std::string>& args, const std::string& namespaceName,
                 std::chrono::milliseconds bound, const std::vector<std::string>& environment) {
  // Tests call NDTEST_SKIP_WITHOUT_CLI first, since an empty path leaves nothing to run.
  std::vector<std::string> argv = {CliPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return CliProcess(argv, namespaceName, CliProcess::Output::kPipes, environment).Finish(bound);
}

}  // namespace ndtest

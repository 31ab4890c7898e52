// posix_spawn, never a shell. The child gets a process group of its own, so
// that a kill reaches what it started too, and Ctrl-C at the terminal
// reaches watch alone, which then decides the child's end. It starts with
// no signal blocked (watch's threads block SIGINT and SIGTERM, and a spawned
// child would inherit that mask) and none of the command's descriptors
// beyond the three standard ones.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "usage_error.h"

extern char** environ;

namespace ndcli {

namespace {

// execvp's list when PATH is unset.
constexpr const char* kDefaultPath = "/bin:/usr/bin";

// Why `path` cannot run; empty when it can.
std::string Unrunnable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a file";
  if (access(path.c_str(), X_OK) != 0) return "not executable";
  return "";
}

std::vector<std::string> EnvironmentWith(const ChildProcess::Environment& added) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [addedName, value] : added) replaced = replaced || name == addedName;
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : added) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

pid_t Spawn(const std::string& path, std::vector<std::string> argv, std::vector<std::string> env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> vars = Pointers(env);
  int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, args.data(), vars.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error(std::strerror(error));
  return pid;
}

ChildEnd EndOf(int status) {
  if (WIFSIGNALED(status)) return ChildEnd{true, WTERMSIG(status)};
  return ChildEnd{false, WEXITSTATUS(status)};
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) throw UsageError("--exec: the program name is empty");
  if (name.find('/') != std::string::npos) {
    std::string why = Unrunnable(name);
    if (!why.empty()) throw UsageError("--exec: cannot run '" + name + "': " + why);
    return name;
  }
  const char* list = std::getenv("PATH");
  std::string_view dirs = list != nullptr ? list : kDefaultPath;
  for (;;) {
    std::string_view dir = dirs.substr(0, dirs.find(':'));
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
    if (Unrunnable(candidate).empty()) return candidate;
    if (dir.size() == dirs.size()) break;
    dirs.remove_prefix(dir.size() + 1);
  }
  throw UsageError("--exec: no program '" + name + "' found on PATH");
}

std::string DescribeFailure(const ChildEnd& end) {
  if (end.killed) {
    const char* name = sigabbrev_np(end.code);
    return "was killed by " + (name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(end.code));
  }
  return end.code == 0 ? "" : "exited with status " + std::to_string(end.code);
}

struct ChildProcess::System {
  pid_t pid = -1;
  int pidfd = -1;  // readable once the child has ended
};

ChildProcess::ChildProcess(const std::string& path, const std::string& argument, const Environment& added)
    : m_pSystem(std::make_unique<System>()) {
  m_pSystem->pid = Spawn(path, {path, argument}, EnvironmentWith(added));
  m_pSystem->pidfd = pidfd_open(m_pSystem->pid, 0);
  if (m_pSystem->pidfd < 0) {
    std::string why = std::strerror(errno);
    Kill();
    waitpid(m_pSystem->pid, nullptr, 0);
    throw std::runtime_error("cannot watch the started program: " + why);
  }
}

ChildProcess::~ChildProcess() {
  if (!m_End) {
    Kill();
    waitpid(m_pSystem->pid, nullptr, 0);  // ends: SIGKILL cannot be caught
  }
  close(m_pSystem->pidfd);
}

std::optional<ChildEnd> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (m_End) return m_End;
  pollfd fd{m_pSystem->pidfd, POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  int status = 0;
  if (waitpid(m_pSystem->pid, &status, WNOHANG) == m_pSystem->pid) m_End = EndOf(status);
  return m_End;
}

void ChildProcess::Kill() {
  // Once reaped, the number may belong to someone else.
  if (!m_End) kill(-m_pSystem->pid, SIGKILL);
}

}  // namespace ndcli

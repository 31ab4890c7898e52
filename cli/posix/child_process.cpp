// posix_spawn, never a shell. The child gets a process group that is not
// watch's (the first program's, shared by the later ones), so that a kill
// reaches what they started too, and Ctrl-C at the terminal
// reaches watch alone, which then decides the child's end. It starts with
// no signal blocked (watch's threads block SIGINT and SIGTERM, and a spawned
// child would inherit that mask) and none of the command's descriptors
// beyond the three standard ones.
#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "usage_error.h"

extern char** environ;

namespace ndcli {

namespace {

// The group of the leader that lives, for a process that ends at once; 0
// for none. Set while the leader is unreaped, so never a stranger's number.
std::atomic<pid_t> g_startedGroup{0};

// execvp's list when PATH is unset.
constexpr const char* kDefaultPath = "/bin:/usr/bin";

// The system call itself: the C library's <sys/pidfd.h> of Debian 12 as
// released declares pidfd_open without C linkage, so a C++ program that
// calls it does not link there.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// True when the file starts as the system runs it: an ELF image, or a
// script naming its interpreter on a "#!" line. A shell would run any other
// executable text itself; execve refuses it (ENOEXEC), at every event. A
// file this user may run but not read (mode 0711) cannot be looked at: the
// system may still run it (a program needs no reading), so it counts.
bool StartsRunnable(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == EACCES;
  char start[4] = {};
  const ssize_t got = read(fd, start, sizeof start);
  close(fd);
  return (got >= 2 && start[0] == '#' && start[1] == '!') ||
         (got == 4 && std::memcmp(start, "\177ELF", 4) == 0);
}

// Why `path` cannot run; empty when it can.
std::string Unrunnable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a file";
  if (access(path.c_str(), X_OK) != 0) return "not executable";
  if (!StartsRunnable(path)) return "neither a program nor a script with a #! line";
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

// The program runs in a process group that is not the terminal's: with the
// terminal's tostop set, its first write there would stop it (SIGTTOU) for
// good. Ignored in the command, the signal stays ignored in the programs it
// starts, and their output is the command's as it should be.
void IgnoreTerminalStops() {
  static const bool ignored = signal(SIGTTOU, SIG_IGN) != SIG_ERR;
  (void)ignored;
}

pid_t Spawn(const std::string& path, std::vector<std::string> argv, std::vector<std::string> env, pid_t group) {
  IgnoreTerminalStops();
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
  // SIGHUP, taken by the command, is the system's default in the program
  // unless the command was started ignoring it: then it stays ignored.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, group);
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

ChildEnd EndOf(const siginfo_t& info) {
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return ChildEnd{true, info.si_status};
  return ChildEnd{false, info.si_status};
}

// True when a process of `group` has not ended: the system tells a group's
// members only in each process's stat line.
bool RunsInGroup(pid_t group) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(processes)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    char stat[512] = {};
    const int fd = open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t got = read(fd, stat, sizeof stat - 1);
    close(fd);
    // "pid (name) state ppid pgrp ...": the name may hold anything but ends at the last ')'.
    const char* afterName = got > 0 ? std::strrchr(stat, ')') : nullptr;
    char state = 0;
    int parent = 0;
    int pgrp = 0;
    if (afterName != nullptr && std::sscanf(afterName + 1, " %c %d %d", &state, &parent, &pgrp) == 3 &&
        pgrp == group && state != 'Z') {
      found = true;
      break;
    }
  }
  closedir(processes);
  return found;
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

void KillStartedPrograms() {
  const pid_t group = g_startedGroup.load();
  if (group > 0) kill(-group, SIGKILL);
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
  pid_t group = -1;
  bool leads = false;  // left unreaped until destroyed
  int pidfd = -1;      // readable once the child has ended
};

ChildProcess::ChildProcess(const std::string& path, const std::string& argument, const Environment& added,
                           const ChildProcess* group)
    : m_pSystem(std::make_unique<System>()) {
  const pid_t joins = group != nullptr ? group->m_pSystem->group : 0;
  m_pSystem->pid = Spawn(path, {path, argument}, EnvironmentWith(added), joins);
  m_pSystem->group = joins != 0 ? joins : m_pSystem->pid;
  m_pSystem->leads = joins == 0;
  m_pSystem->pidfd = PidfdOpen(m_pSystem->pid);
  if (m_pSystem->pidfd < 0) {
    std::string why = std::strerror(errno);
    Kill();
    waitpid(m_pSystem->pid, nullptr, 0);
    throw std::runtime_error("cannot watch the started program: " + why);
  }
  if (m_pSystem->leads) g_startedGroup = m_pSystem->group;
}

ChildProcess::~ChildProcess() {
  if (!m_End || m_pSystem->leads) {
    Kill();
    // Before the reaping, which frees the group's number.
    if (m_pSystem->leads) g_startedGroup = 0;
    waitpid(m_pSystem->pid, nullptr, 0);  // ends: SIGKILL cannot be caught
  }
  close(m_pSystem->pidfd);
}

std::optional<ChildEnd> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (m_End) return m_End;
  pollfd fd{m_pSystem->pidfd, POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  siginfo_t info{};
  const int keep = m_pSystem->leads ? WNOWAIT : 0;
  if (waitid(P_PID, static_cast<id_t>(m_pSystem->pid), &info, WEXITED | WNOHANG | keep) == 0 &&
      info.si_pid == m_pSystem->pid) {
    m_End = EndOf(info);
  }
  return m_End;
}

// The group's number is always still its own: a leader is reaped only by
// its destructor, and a child that joined is outlived by its leader.
void ChildProcess::Terminate() { kill(-m_pSystem->group, SIGTERM); }

void ChildProcess::Kill() { kill(-m_pSystem->group, SIGKILL); }

bool ChildProcess::GroupEnded() const { return m_End && !RunsInGroup(m_pSystem->group); }

}  // namespace ndcli

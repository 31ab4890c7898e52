/*
 * Builds throwaway network namespaces for tests by running the ip tool, and runs test code inside
 * them. Each name carries the process id and a counter, which keeps parallel test processes apart
 * and lets a later run recognise what a dead one left behind. Nearly all changes go through Ip,
 * which adds the namespace to the command and hands it to RunProgram. RunInside instead enters the
 * namespace directly, on a thread of its own.
 */
#include "support/netns.h"

#include "support/deadline.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ndtest {
namespace {

constexpr const char* kPrefix = "ndtest-";
constexpr const char* kNetnsDir = "/run/netns";

std::atomic<int> g_NextNamespace{0};
std::atomic<int> g_NextVeth{0};

std::string Joined(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) line += (line.empty() ? "" : " ") + arg;
  return line;
}

// Deletes the namespaces of test processes that ended without cleaning up
// (killed, or crashed past their destructors).
void RemoveStaleNamespaces() {
  DIR* dir = opendir(kNetnsDir);
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  const std::string prefix = kPrefix;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // The number ends at the next dash: ndtest-4711-0 gives 4711. A name without a number gives 0
    // and is left alone.
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    // Signal 0 only asks whether the process exists. ESRCH alone counts as gone, since EPERM would
    // mean a live process of another user.
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(name);
  }
  closedir(dir);
  // Deleted after the listing is closed, so the directory doesn't change while it is being read.
  for (const auto& name : stale) RunProgram({"ip", "netns", "delete", name});
}

}  // namespace

bool IsRoot() { return geteuid() == 0; }

// Returns the exit code, or -1 when the program can't be started or is ended by a signal. Output
// is appended to what the string already holds; without a string it goes to /dev/null. Standard
// error stays the test's own.
int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  if (output != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    // The copy made by dup2 loses the close-on-exec flag, so the child keeps only its standard
    // output, not the pipe's original ends.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) {
    // The parent's write end must close before the loop, or read would never see end of file.
    close(pipeFds[1]);
    if (spawned == 0) {
      char chunk[4096];
      ssize_t n;
      while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0) output->append(chunk, size_t(n));
    }
    close(pipeFds[0]);
  }
  if (spawned != 0) return -1;
  int status = 0;
  // Reaps the child, starting again when a signal interrupts the wait.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

NetNamespace::NetNamespace()
    : m_strName(kPrefix + std::to_string(getpid()) + "-" + std::to_string(g_NextNamespace++)) {
  if (!IsRoot()) throw std::runtime_error("network namespaces need root");
  // Names of this process survive the sweep, because its own id is alive.
  RemoveStaleNamespaces();
  if (RunProgram({"ip", "netns", "add", m_strName}) != 0) {
    throw std::runtime_error("cannot create network namespace " + m_strName);
  }
  if (!SetLinkUp("lo", true)) {
    // A constructor that throws gets no destructor call, so the namespace is deleted by hand.
    RunProgram({"ip", "netns", "delete", m_strName});
    throw std::runtime_error("cannot bring up lo in " + m_strName);
  }
}

NetNamespace::~NetNamespace() { RunProgram({"ip", "netns", "delete", m_strName}); }

VethPair NetNamespace::AddVeth() {
  // Interface names hold 15 characters: "nd" + pid (at most 7 digits) + side + n.
  const std::string base = "nd" + std::to_string(getpid());
  // The remainder keeps the counter to three digits, so the longest name has 2 + 7 + 1 + 3 = 13
  // characters.
  const std::string n = std::to_string(g_NextVeth++ % 1000);
  VethPair pair{base + "o" + n, base + "i" + n};
  if (RunProgram({"ip", "link", "add", pair.outer, "type", "veth", "peer", "name", pair.inner,
                  "netns", m_strName}) != 0) {
    throw std::runtime_error("cannot add veth pair " + pair.outer + " into " + m_strName);
  }
  return pair;
}

bool NetNamespace::Ip(std::initializer_list<std::string> args) const {
  return Ip(std::vector<std::string>(args));
}

bool NetNamespace::Ip(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"ip", "-n", m_strName};
  argv.insert(argv.end(), args.begin(), args.end());
  if (RunProgram(argv) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", Joined(argv).c_str());
  return false;
}

bool NetNamespace::IpBatch(const std::vector<std::string>& lines) const {
  char path[] = "/tmp/ndtest-batch-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  // A short write counts as failure, and ip then never sees a truncated batch. The file is removed
  // either way.
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  const bool ok = written && Ip({"-batch", path});
  unlink(path);
  return ok;
}

bool NetNamespace::SetLinkUp(const std::string& device, bool up) const {
  return Ip({"link", "set", device, up ? "up" : "down"});
}

bool NetNamespace::WaitForCarrier(const std::string& device, bool carrier, int timeoutMs) const {
  return WaitUntil(
      [&] {
        // Fresh for each poll, since RunProgram appends and an old LOWER_UP would otherwise stay
        // in the text.
        std::string link;
        RunProgram({"ip", "-n", m_strName, "-o", "link", "show", "dev", device}, &link);
        return (link.find("LOWER_UP") != std::string::npos) == carrier;
      },
      timeoutMs);
}

bool NetNamespace::AddAddress(const std::string& device, const std::string& cidr) const {
  return Ip({"addr", "add", cidr, "dev", device});
}

bool NetNamespace::RemoveAddress(const std::string& device, const std::string& cidr) const {
  return Ip({"addr", "del", cidr, "dev", device});
}

bool NetNamespace::AddBlackHole(const std::string& cidr, const std::string& dropped) {
  const VethPair hole = AddVeth();
  // The permanent neighbour entry does away with address resolution for `dropped`. Without it,
  // unanswered requests would end in a host-unreachable error instead of silence.
  return AddAddress(hole.inner, cidr) && SetLinkUp(hole.inner, true) &&
         Ip({"neigh", "add", dropped, "lladdr", "02:00:00:00:00:09", "dev", hole.inner, "nud",
             "permanent"});
}

bool NetNamespace::EnterOnThisThread() const {
  const std::string path = std::string(kNetnsDir) + "/" + m_strName;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // setns moves only the calling thread. The descriptor isn't needed once the thread has entered.
  const bool entered = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return entered;
}

// Runs fn on a new thread, so the caller's own namespace never changes. Sockets that fn opens stay
// in the namespace even when used later from other threads.
void NetNamespace::RunInside(const std::function<void()>& fn) const {
  std::exception_ptr failure;
  std::thread inside([&] {
    try {
      if (!EnterOnThisThread()) throw std::runtime_error("cannot enter namespace " + m_strName);
      fn();
    } catch (...) {
      // An exception that left the thread's function would terminate the process, so it is carried
      // over and rethrown to the caller after the join.
      failure = std::current_exception();
    }
  });
  inside.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ndtest

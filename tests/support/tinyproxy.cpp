/*
 * Writes a tinyproxy configuration into a fresh temporary directory, spawns the proxy through "ip
 * netns exec" and polls its log until the proxy reports that it accepts connections. The log file
 * is thus both the sign of readiness and what tests read through Log(). The process id and the
 * directory are the state to clean up: Stop() ends the process first, then removes the directory,
 * and resets both so that a second call does nothing.
 */
#include "support/tinyproxy.h"

#include "support/deadline.h"

#include <pwd.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace ndtest {
namespace {

constexpr const char* kProgram = "/usr/bin/tinyproxy";
// Must get past the configured LogLevel, or the constructor waits out kStartMs and throws.
constexpr const char* kReady = "Accepting connections";
constexpr int kStartMs = 10000;
constexpr int kStopMs = 5000;

}  // namespace

bool TinyProxy::Installed() { return ::access(kProgram, X_OK) == 0; }

TinyProxy::TinyProxy(const std::string& netns, const std::string& address, uint16_t port,
                     const std::string& upstreamAddress, uint16_t upstreamPort,
                     const std::string& runAs, const std::string& allow) {
  // A writable array, since mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/ndtest-tinyproxy-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("tinyproxy: no temporary directory");
  m_strDir = pattern;
  const std::string config = m_strDir + "/tinyproxy.conf";
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // proxy reads it.
  std::ofstream(config) << "Port " << port << "\n"
                        << "Listen " << address << "\n"
                        << "Timeout 30\n"
                        << "MaxClients 8\n"
                        << "Allow " << allow << "\n"
                        << "LogFile \"" << m_strDir << "/log\"\n"
                        << "LogLevel Info\n"
                        << "Upstream http " << upstreamAddress << ":" << upstreamPort << "\n";
  // "ip netns exec" enters the namespace and then becomes the proxy, so the
  // process it starts is the one the destructor stops.
  std::vector<std::string> args = {"/usr/sbin/ip", "netns", "exec", netns};
  if (!runAs.empty()) {
    // The user reads the configuration and writes the log in the directory.
    const passwd* user = ::getpwnam(runAs.c_str());
    if (user == nullptr) throw std::runtime_error("tinyproxy: no user " + runAs);
    // Created here because the directory stays the caller's: with mode 0755 the user can enter it
    // but not add files.
    std::ofstream(m_strDir + "/log").flush();
    ::chmod(m_strDir.c_str(), 0755);
    ::chmod(config.c_str(), 0644);
    if (::chown((m_strDir + "/log").c_str(), user->pw_uid, user->pw_gid) != 0) {
      throw std::runtime_error("tinyproxy: cannot give its log to " + runAs);
    }
    // Placed after "ip netns exec", so entering the namespace still happens with the caller's
    // rights. setpriv then becomes the proxy too, which keeps the process id.
    args.insert(args.end(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(user->pw_uid),
                             "--regid=" + std::to_string(user->pw_gid), "--clear-groups"});
  }
  // -d keeps the proxy in the foreground; a daemon would leave m_nPid naming a process that has
  // ended.
  args.insert(args.end(), {kProgram, "-d", "-c", config});
  std::vector<char*> argv;
  // These pointers reach into the strings of args, which must not change from here on.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = ::posix_spawn(&m_nPid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // With -1, Stop() signals nothing and only removes the directory.
    m_nPid = -1;
    Stop();
    throw std::runtime_error("tinyproxy: cannot start");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
  while (Log().find(kReady) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || ::waitpid(m_nPid, nullptr, WNOHANG) != 0) {
      // Read before Stop() deletes the log with its directory.
      const std::string log = Log();
      Stop();
      throw std::runtime_error("tinyproxy did not start:\n" + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TinyProxy::~TinyProxy() { Stop(); }

void TinyProxy::Stop() {
  if (m_nPid > 0) {
    // Bounded: a proxy that ignores the request to stop is killed.
    ::kill(m_nPid, SIGTERM);
    if (!WaitUntil([&] { return ::waitpid(m_nPid, nullptr, WNOHANG) != 0; }, kStopMs)) {
      ::kill(m_nPid, SIGKILL);
      ::waitpid(m_nPid, nullptr, 0);
    }
    m_nPid = -1;
  }
  if (!m_strDir.empty()) std::filesystem::remove_all(m_strDir);
  m_strDir.clear();
}

// Gives an empty string while the file does not exist, so the constructor simply polls again.
std::string TinyProxy::Log() const {
  std::ifstream in(m_strDir + "/log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace ndtest

#include "support/tinyproxy.h"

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
constexpr const char* kReady = "Accepting connections";
constexpr int kStartMs = 10000;

}  // namespace

bool TinyProxy::Installed() { return ::access(kProgram, X_OK) == 0; }

TinyProxy::TinyProxy(const std::string& netns, const std::string& address, uint16_t port,
                     const std::string& upstreamAddress, uint16_t upstreamPort) {
  char pattern[] = "/tmp/ndtest-tinyproxy-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("tinyproxy: no temporary directory");
  m_dir = pattern;
  const std::string config = m_dir + "/tinyproxy.conf";
  std::ofstream(config) << "Port " << port << "\n"
                        << "Listen " << address << "\n"
                        << "Timeout 30\n"
                        << "MaxClients 8\n"
                        << "Allow 127.0.0.0/8\n"
                        << "LogFile \"" << m_dir << "/log\"\n"
                        << "LogLevel Info\n"
                        << "Upstream http " << upstreamAddress << ":" << upstreamPort << "\n";
  // "ip netns exec" enters the namespace and then becomes the proxy, so the
  // process it starts is the one the destructor stops.
  std::vector<std::string> args = {"/usr/sbin/ip", "netns", "exec", netns, kProgram, "-d", "-c",
                                   config};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    m_pid = -1;
    Stop();
    throw std::runtime_error("tinyproxy: cannot start");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
  while (Log().find(kReady) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || ::waitpid(m_pid, nullptr, WNOHANG) != 0) {
      const std::string log = Log();
      Stop();
      throw std::runtime_error("tinyproxy did not start:\n" + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TinyProxy::~TinyProxy() { Stop(); }

void TinyProxy::Stop() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  m_dir.clear();
}

std::string TinyProxy::Log() const {
  std::ifstream in(m_dir + "/log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace ndtest

/*
 * Runs a Python peer script as a child process inside a named network namespace and ties the
 * child's life to an object. The Http and Dns factories only build the script's arguments; the
 * private work is in the constructor, which spawns the child and blocks until it prints a ready
 * line, so a finished object has a peer that reported ready. The process id is the sole state, and
 * Stop ends and reaps that child.
 */
#include "support/script_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/deadline.h"

extern char** environ;

namespace ndtest {

namespace {

constexpr int kStartMs = 10000;
constexpr int kStopMs = 5000;

// Unsigned bytes keep the digit index within 0 to 15: "\r\n" becomes "0d0a".
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

}  // namespace

ScriptPeer ScriptPeer::Http(const std::string& netns, const std::string& address, uint16_t port,
                            const std::string& reply, Reply how) {
  std::vector<std::string> args = {"http", address, std::to_string(port)};
  if (how == Reply::kSilent) {
    args.push_back("--silent");
  } else {
    args.insert(args.end(), {"--reply", Hex(reply)});
    if (how == Reply::kFirstLineAlone) args.push_back("--split");
  }
  return ScriptPeer(netns, args);
}

ScriptPeer ScriptPeer::Dns(const std::string& netns, const std::string& address, const std::string& answer) {
  return ScriptPeer(netns, {"dns", address, answer});
}

ScriptPeer::ScriptPeer(const std::string& netns, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"/usr/sbin/ip", "netns", "exec", netns, NDTEST_PYTHON, NDTEST_VERDICT_PEERS};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of `all`, which must stay unchanged until the spawn.
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("script peer: no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on descriptor 1 lacks close-on-exec, so it survives the exec while both pipe
  // originals close.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const int spawned = ::posix_spawn(&m_nPid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    m_nPid = -1;
    throw std::runtime_error("script peer: cannot start");
  }
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
  while (said.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd readable{out[0], POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // End of file means the child's output closed before the ready line, so waiting longer is
    // pointless.
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (said.find("ready\n") == std::string::npos) {
    // A throwing constructor runs no destructor, so the child must be stopped here.
    Stop();
    throw std::runtime_error("script peer did not start: " + said);
  }
}

ScriptPeer::ScriptPeer(ScriptPeer&& other) noexcept : m_nPid(other.m_nPid) { other.m_nPid = -1; }

ScriptPeer::~ScriptPeer() { Stop(); }

void ScriptPeer::Stop() {
  if (m_nPid <= 0) return;
  ::kill(m_nPid, SIGTERM);
  // WNOHANG gives 0 while the child still runs; its id or an error ends the wait.
  if (!WaitUntil([&] { return ::waitpid(m_nPid, nullptr, WNOHANG) != 0; }, kStopMs)) {
    ::kill(m_nPid, SIGKILL);
    ::waitpid(m_nPid, nullptr, 0);
  }
  m_nPid = -1;
}

}  // namespace ndtest

#include "support/process_facts.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace ndtest {
namespace {

// The names of a /proc directory's entries, "." and ".." left out, and in
// /proc/self/fd the descriptor that reads it.
std::vector<std::string> Entries(const char* path) {
  const bool descriptors = std::string(path) == "/proc/self/fd";
  std::vector<std::string> names;
  DIR* dir = opendir(path);
  if (dir == nullptr) return names;
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || (descriptors && name == std::to_string(own))) continue;
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

}  // namespace

// A runtime may start a helper thread of its own with the program's first
// thread (ThreadSanitizer does): one thread started and joined before the
// first count lets it be there from the start.
int ThreadCount() {
  static const bool helperStarted = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)helperStarted;
  return static_cast<int>(Entries("/proc/self/task").size());
}

std::vector<std::string> OpenDescriptors() {
  std::vector<std::string> named;
  for (const std::string& fd : Entries("/proc/self/fd")) {
    char target[256];
    const ssize_t length =
        readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
    if (length > 0) named.emplace_back(target, static_cast<size_t>(length));
  }
  return named;
}

// A socket's family is its SO_DOMAIN, asked on the descriptor itself, so
// that a socket of another namespace counts too.
int NetlinkSocketCount() {
  int count = 0;
  for (const std::string& fd : Entries("/proc/self/fd")) {
    int domain = 0;
    socklen_t length = sizeof domain;
    if (getsockopt(std::stoi(fd), SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 &&
        domain == AF_NETLINK)
      ++count;
  }
  return count;
}

bool Mapped(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace ndtest

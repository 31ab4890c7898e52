// A parent may hand down SIGCHLD ignored (then the kernel reaps the
// programs of watch --exec itself, and their ends are never seen), SIGPIPE
// at its default (then a reader that goes away kills the command in the
// middle of its shutdown) and closed standard descriptors (then the next
// file the command opens takes the number, and its output lands there).
#include "process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

namespace ndcli {

namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

void Reserve(int fd, int flags) {
  if (IsOpen(fd)) return;
  const int opened = open("/dev/null", flags);
  if (opened >= 0 && opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
}

}  // namespace

const char* TakeProcessDefaults() {
  signal(SIGCHLD, SIG_DFL);
  // A write to a closed pipe fails with EPIPE instead: the command's own
  // writes then end it through its normal shutdown.
  signal(SIGPIPE, SIG_IGN);
  const bool outputOpen = IsOpen(STDOUT_FILENO);
  Reserve(STDIN_FILENO, O_RDONLY);
  Reserve(STDOUT_FILENO, O_WRONLY);
  Reserve(STDERR_FILENO, O_WRONLY);
  return outputOpen ? "" : "standard output is closed: nothing the command prints could be read";
}

std::string ResourceShortage() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= static_cast<rlim_t>(kLeastOpenFiles)) return "";
  if (files.rlim_max == RLIM_INFINITY || files.rlim_max >= static_cast<rlim_t>(kLeastOpenFiles)) {
    files.rlim_cur = static_cast<rlim_t>(kLeastOpenFiles);
    if (setrlimit(RLIMIT_NOFILE, &files) == 0) return "";
  }
  return "the limit of open files (ulimit -n) is " + std::to_string(files.rlim_cur) + ", below the " +
         std::to_string(kLeastOpenFiles) + " the command needs; raise it";
}

}  // namespace ndcli

/*
 * Reads a file whole, but only a regular one or the null device, and only up to a fixed bound. The
 * type is checked on the open descriptor, so what was checked is what is read.
 */
#include "small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ndcli {

namespace {

// The null device is the empty file, here as everywhere.
bool IsNullDevice(const struct stat& facts) {
  struct stat null {};
  return S_ISCHR(facts.st_mode) && stat("/dev/null", &null) == 0 && facts.st_rdev == null.st_rdev;
}

}  // namespace

bool ReadSmallFile(const std::string& path, std::string* text, std::string* problem) {
  // O_NONBLOCK keeps a FIFO without a writer from hanging the open before the type check can
  // refuse it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *problem = std::strerror(errno);
    return false;
  }
  struct stat facts {};
  bool ok = fstat(fd, &facts) == 0;
  if (!ok) {
    *problem = std::strerror(errno);
  } else if (S_ISDIR(facts.st_mode)) {
    *problem = "it is a directory";
    ok = false;
  } else if (!S_ISREG(facts.st_mode) && !IsNullDevice(facts)) {
    *problem = "not a regular file";
    ok = false;
  }
  // One byte past the bound tells a file that grew beyond it while read.
  text->clear();
  char block[16384];
  while (ok) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *problem = std::strerror(errno);
      ok = false;
    } else if (got == 0) {
      break;
    } else if (text->size() + static_cast<size_t>(got) > kSmallFileBound) {
      *problem = std::string("larger than ") + kSmallFileBoundText;
      ok = false;
    } else {
      text->append(block, static_cast<size_t>(got));
    }
  }
  close(fd);
  // After a failed read the text keeps the blocks appended so far, so it is whole only when this
  // is true.
  return ok;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace ndcli

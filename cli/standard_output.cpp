#include "standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ndcli {

bool FlushStandardOutput(std::string* why) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout)) return true;
  // A failed write before this flush left its error flag, not its errno.
  *why = !flushed && errno != 0 ? std::strerror(errno) : "a write failed";
  return false;
}

}  // namespace ndcli

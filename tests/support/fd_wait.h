// A bounded wait on a descriptor, for the peers' own .cpp files (keeps
// <poll.h> out of the headers the tests include).
#pragma once

#include <poll.h>

namespace ndtest {

// True when `fd` became readable (or hung up) within `timeoutMs`.
inline bool WaitReadable(int fd, int timeoutMs) {
  pollfd wait{fd, POLLIN, 0};
  return ::poll(&wait, 1, timeoutMs) > 0;
}

}  // namespace ndtest

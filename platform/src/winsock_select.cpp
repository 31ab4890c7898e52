// select on Linux sockets: the Windows sets (a count and an array of
// sockets) turned into one poll(2) over the distinct sockets, and the ready
// ones written back into the sets. A wait with a time-out follows the
// virtual clock of the test seams, as Sleep does.
#include "win32/winsock_sockets.h"

#include "tick_seam.h"
#include "winsock_errors.h"
#include "winsock_state.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace win32 {
namespace {

// The three sets, in the order of select's arguments.
constexpr int kRead = 0, kWrite = 1, kExcept = 2;
constexpr short kWanted[] = {POLLIN, POLLOUT, POLLPRI};

// What poll reports that makes a socket ready for the set `which`. A read
// does not block on a closed or failed connection either; a failed
// connection attempt is what Windows reports as exceptional, and it is not
// writable then.
bool IsReady(int which, short revents) {
  switch (which) {
    case kRead: return (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    case kWrite: return (revents & POLLOUT) != 0 && (revents & POLLERR) == 0;
    case kExcept: break;
  }
  return (revents & (POLLPRI | POLLERR)) != 0;
}

// Milliseconds of a time-out, rounded up so that a wait of a few
// microseconds still waits; nothing for no limit.
std::optional<int> Milliseconds(const timeval* timeout) {
  if (timeout == nullptr) return std::nullopt;
  const long long ms = static_cast<long long>(timeout->tv_sec) * 1000 +
                       (static_cast<long long>(timeout->tv_usec) + 999) / 1000;
  return ms <= 0 ? 0 : ms > INT32_MAX - 1 ? INT32_MAX - 1 : static_cast<int>(ms);
}

// The sockets of the three sets as one poll: one entry per distinct socket,
// and for each set entry the poll entry it maps to.
struct Poll {
  std::vector<pollfd> fds;
  std::vector<size_t> slot[3];
  std::vector<bool> connecting;    // of each poll entry: its attempt under way

  // A connection attempt is over when poll reports the socket writable
  // (made) or failed. A failed attempt is exceptional only, as on Windows,
  // where Linux would also call it readable.
  void SettleAttempts() {
    for (size_t at = 0; at < fds.size(); ++at) {
      if (!connecting[at]) continue;
      if (fds[at].revents & (POLLERR | POLLHUP)) {
        fds[at].revents = POLLPRI;
      } else if (fds[at].revents & POLLOUT) {
        detail::Connected(static_cast<SOCKET>(fds[at].fd));
        connecting[at] = false;
      }
    }
  }

  // How many set entries the last poll found ready.
  int Ready(fd_set* const sets[3]) const {
    int count = 0;
    for (int which = 0; which < 3; ++which) {
      if (sets[which] == nullptr) continue;
      for (size_t at : slot[which]) count += IsReady(which, fds[at].revents) ? 1 : 0;
    }
    return count;
  }
};

// One poll of up to `ms` (-1: no limit) in real time. Answers whether the
// wait is over: a set entry ready, or poll failed (`error` then holds its
// errno). poll also reports conditions that no set asked for (an error on a
// socket only in the write set); those last, so the next look comes a
// millisecond later instead of at once.
bool Look(Poll& p, fd_set* const sets[3], int ms, int& error) {
  const int polled = poll(p.fds.data(), p.fds.size(), ms);
  if (polled < 0) {
    if (errno == EINTR) return false;
    error = errno;
    return true;
  }
  if (polled == 0) return false;
  p.SettleAttempts();
  if (p.Ready(sets) > 0) return true;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return false;
}

// Waits as the time-out says, in real time.
void WaitInRealTime(Poll& p, fd_set* const sets[3], std::optional<int> ms, int& error) {
  if (!ms) {
    while (!Look(p, sets, -1, error)) {
    }
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*ms);
  int left = *ms;
  while (!Look(p, sets, left, error)) {
    left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                deadline - std::chrono::steady_clock::now())
                                .count());
    if (left <= 0) return;
  }
}

}  // namespace

int WINAPI select(int, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                  const timeval* timeout) {
  if (!detail::WinsockStarted()) return detail::FailWithWsaError(WSANOTINITIALISED);
  fd_set* const sets[3] = {readfds, writefds, exceptfds};
  Poll p;
  for (int which = 0; which < 3; ++which) {
    const fd_set* set = sets[which];
    if (set == nullptr) continue;
    if (set->fd_count > kFdSetSize) return detail::FailWithWsaError(WSAEINVAL);
    for (u_int i = 0; i < set->fd_count; ++i) {
      const SOCKET s = set->fd_array[i];
      if (!detail::IsOpenSocket(s)) return detail::FailWithWsaError(WSAENOTSOCK);
      size_t at = 0;
      while (at < p.fds.size() && p.fds[at].fd != static_cast<int>(s)) ++at;
      if (at == p.fds.size()) {
        p.fds.push_back({static_cast<int>(s), 0, 0});
        p.connecting.push_back(detail::Connecting(s));
      }
      p.fds[at].events |= kWanted[which];
      p.slot[which].push_back(at);
    }
  }
  if (p.fds.empty()) return detail::FailWithWsaError(WSAEINVAL);

  const std::optional<int> ms = Milliseconds(timeout);
  int error = 0;
  const bool onClock =
      ms && *ms > 0 &&
      detail::OnVirtualClock(static_cast<DWORD>(*ms), [&] { return Look(p, sets, 1, error); })
          .has_value();
  if (!onClock) WaitInRealTime(p, sets, ms, error);
  if (error != 0) return detail::FailWithErrno(error);

  int count = 0;
  for (int which = 0; which < 3; ++which) {
    fd_set* set = sets[which];
    if (set == nullptr) continue;
    u_int kept = 0;
    for (u_int i = 0; i < set->fd_count; ++i) {
      if (IsReady(which, p.fds[p.slot[which][i]].revents)) set->fd_array[kept++] = set->fd_array[i];
    }
    set->fd_count = kept;
    count += static_cast<int>(kept);
  }
  return count;
}

}  // namespace win32

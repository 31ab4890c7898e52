// Linux side of the platform layer.
// select on Linux sockets: the Windows sets (a count and an array of
// sockets) turned into one poll(2) over the distinct sockets, what each is
// ready for read from poll's answer set by set, and the ready ones written
// back into the sets. A wait with a time-out follows the
// virtual clock of the test seams, as Sleep does.
#include "win32/winsock_sockets.h"

#include "tick_seam.h"
#include "winsock_errors.h"
#include "winsock_state.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

namespace win32 {
namespace {

// The three sets, in the order of select's arguments.
constexpr int kRead = 0, kWrite = 1, kExcept = 2;
constexpr short kWanted[] = {POLLIN, POLLOUT, POLLPRI};

// What one poll entry is ready for, set by set.
struct Readiness {
  bool in[3] = {};
  bool Any() const { return in[kRead] || in[kWrite] || in[kExcept]; }
};

// What poll's `revents` make a socket ready for. A read does not block on a
// closed or failed connection either. A connection attempt under way
// (`connecting`) that failed is exceptional only, as on Windows, where
// Linux would also call it readable; once it is made it is writable.
Readiness ReadinessOf(short revents, bool connecting) {
  Readiness ready;
  if (connecting && (revents & (POLLERR | POLLHUP)) != 0) {
    ready.in[kExcept] = true;
    return ready;
  }
  ready.in[kRead] = (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  ready.in[kWrite] = (revents & POLLOUT) != 0 && (revents & POLLERR) == 0;
  ready.in[kExcept] = (revents & (POLLPRI | POLLERR)) != 0;
  return ready;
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
  std::vector<bool> connecting;  // of each poll entry: its attempt under way
  std::vector<Readiness> ready;  // of each poll entry, after the last poll

  bool ReadyFor(int which, size_t at) const { return ready[at].in[which]; }

  // Reads the last poll's answer. An attempt seen writable is made from now
  // on. An entry poll reported for what no set of it asks for (an error or
  // a hang-up of a socket only in the write set: poll reports those whether
  // asked or not) is left out of the next polls, which would otherwise
  // report it again at once.
  void Settle() {
    ready.assign(fds.size(), Readiness{});
    for (size_t at = 0; at < fds.size(); ++at) {
      if (fds[at].fd < 0 || fds[at].revents == 0) continue;
      const Readiness is = ReadinessOf(fds[at].revents, connecting[at]);
      if (connecting[at] && is.in[kWrite]) {
        detail::Connected(static_cast<SOCKET>(fds[at].fd));
        connecting[at] = false;
      }
      for (int which = 0; which < 3; ++which)
        ready[at].in[which] = is.in[which] && (fds[at].events & kWanted[which]) != 0;
      if (!ready[at].Any()) fds[at].fd = ~fds[at].fd;  // negative: poll skips it
    }
  }

  bool AnyReady() const {
    return std::any_of(ready.begin(), ready.end(), [](const Readiness& r) { return r.Any(); });
  }
};

// One poll of up to `ms` (-1: no limit) in real time. Answers whether the
// wait is over: a set entry ready, or poll failed (`error` then holds its
// errno).
bool Look(Poll& p, int ms, int& error) {
  const int polled = poll(p.fds.data(), p.fds.size(), ms);
  if (polled < 0) {
    if (errno == EINTR) return false;
    error = errno;
    return true;
  }
  if (polled == 0) return false;
  p.Settle();
  return p.AnyReady();
}

// Waits as the time-out says, in real time.
void WaitInRealTime(Poll& p, std::optional<int> ms, int& error) {
  if (!ms) {
    while (!Look(p, -1, error)) {
    }
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*ms);
  int left = *ms;
  while (!Look(p, left, error)) {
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
  p.ready.assign(p.fds.size(), Readiness{});

  const std::optional<int> ms = Milliseconds(timeout);
  int error = 0;
  const bool onClock =
      ms && *ms > 0 &&
      detail::OnVirtualClock(static_cast<DWORD>(*ms), [&] { return Look(p, 1, error); })
          .has_value();
  if (!onClock) WaitInRealTime(p, ms, error);
  if (error != 0) return detail::FailWithErrno(error);

  int count = 0;
  for (int which = 0; which < 3; ++which) {
    fd_set* set = sets[which];
    if (set == nullptr) continue;
    u_int kept = 0;
    for (u_int i = 0; i < set->fd_count; ++i) {
      if (p.ReadyFor(which, p.slot[which][i])) set->fd_array[kept++] = set->fd_array[i];
    }
    set->fd_count = kept;
    count += static_cast<int>(kept);
  }
  return count;
}

}  // namespace win32

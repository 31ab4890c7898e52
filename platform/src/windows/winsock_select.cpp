// Windows side of the platform layer.
// Select of Windows Sockets (ws2_32), the system's, which follows
// the test clock when a test set one.
#include <optional>

#include "tick_seam.h"
#include "win32/winsock_sockets.h"

namespace win32 {
using LayerFdSet = fd_set;
using LayerTimeval = timeval;
inline constexpr u_int kLayerFdSetSize = kFdSetSize;
}  // namespace win32

#include "layout_check.h"
#include "system.h"

ND_SAME_SIZE(win32::LayerFdSet, ::fd_set);
ND_SAME_FIELD(win32::LayerFdSet, ::fd_set, fd_count);
ND_SAME_FIELD(win32::LayerFdSet, ::fd_set, fd_array);
ND_SAME_SIZE(win32::LayerTimeval, ::timeval);
ND_SAME_FIELD(win32::LayerTimeval, ::timeval, tv_sec);
ND_SAME_FIELD(win32::LayerTimeval, ::timeval, tv_usec);
static_assert(win32::kLayerFdSetSize == FD_SETSIZE, "the layer's set size is not the system's");

namespace win32 {

// On a virtual clock a wait with a time-out is a series of looks of a
// millisecond each at copies of the sets, until one finds a socket ready or
// fails, or the clock has moved the time-out on (the sets are then emptied).
int WINAPI select(int nfds, LayerFdSet* readfds, LayerFdSet* writefds, LayerFdSet* exceptfds,
                  const LayerTimeval* timeout) {
  ::fd_set* const sets[] = {reinterpret_cast<::fd_set*>(readfds),
                            reinterpret_cast<::fd_set*>(writefds),
                            reinterpret_cast<::fd_set*>(exceptfds)};
  const long long ms =
      timeout == nullptr ? 0
                         : static_cast<long long>(timeout->tv_sec) * 1000 +
                               (static_cast<long long>(timeout->tv_usec) + 999) / 1000;
  if (ms > 0) {
    int result = 0;
    ::fd_set looked[3];
    const std::optional<bool> ended = detail::OnVirtualClock(
        static_cast<DWORD>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms), [&] {
          ::fd_set* look[3];
          for (int i = 0; i < 3; ++i) {
            look[i] = sets[i] == nullptr ? nullptr : &(looked[i] = *sets[i]);
          }
          ::timeval aMillisecond{0, 1000};
          result = ::select(nfds, look[0], look[1], look[2], &aMillisecond);
          return result != 0;
        });
    if (ended) {
      for (int i = 0; i < 3; ++i) {
        if (sets[i] == nullptr) continue;
        if (*ended && result != SOCKET_ERROR) {
          *sets[i] = looked[i];
        } else if (!*ended) {
          sets[i]->fd_count = 0;
        }
      }
      return result;
    }
  }
  // The system's declaration takes the time-out as a non-const pointer; it
  // does not write to it.
  return ::select(nfds, sets[0], sets[1], sets[2],
                  const_cast<::timeval*>(reinterpret_cast<const ::timeval*>(timeout)));
}

}  // namespace win32

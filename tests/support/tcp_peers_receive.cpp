// What the TCP far ends of both systems share, over each one's own waits and
// reads (tcp_peers.cpp, windows/tcp_peers.cpp).
#include "support/deadline.h"
#include "support/tcp_peers.h"

namespace ndtest {

std::string AcceptedPeer::ReceiveAll(int timeoutMs) const {
  const Deadline deadline(timeoutMs);
  std::string received;
  while (Readable(deadline.MillisecondsLeft()) && ReceiveSome(&received) == End::kOpen) {
  }
  return received;
}

}  // namespace ndtest

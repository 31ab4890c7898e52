// The raw ICMP listener on Linux's own socket calls.
#include "support/icmp_listener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/deadline.h"
#include "support/fd_wait.h"

namespace ndtest {

IcmpListener::IcmpListener() {
  // Raw sockets need privilege. When this fails the constructor throws, so the destructor never
  // sees the -1.
  m_nFd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (m_nFd < 0) throw std::runtime_error("raw ICMP socket (needs root)");
}

IcmpListener::~IcmpListener() { ::close(m_nFd); }

// Collects for the whole time limit rather than returning at the first match; an empty result
// means none matched.
std::vector<std::vector<uint8_t>> IcmpListener::EchoRequests(uint8_t identifierLow,
                                                             uint8_t identifierHigh,
                                                             int timeoutMs) const {
  const Deadline deadline(timeoutMs);
  std::vector<std::vector<uint8_t>> requests;
  uint8_t buffer[65536];
  while (WaitReadable(m_nFd, deadline.MillisecondsLeft())) {
    // MSG_DONTWAIT keeps the wait in poll, where the deadline bounds it.
    const ssize_t n = ::recv(m_nFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 20) continue;
    // The low four bits of the first byte count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, and IP
    // options make it longer.
    const size_t header = (buffer[0] & 0x0F) * 4u;
    if (static_cast<size_t>(n) < header + 8) continue;
    const uint8_t* icmp = buffer + header;
    if (icmp[0] == 8 && icmp[4] == identifierLow && icmp[5] == identifierHigh) {
      requests.emplace_back(icmp, static_cast<const uint8_t*>(buffer + n));
    }
  }
  return requests;
}

}  // namespace ndtest

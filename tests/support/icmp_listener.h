// A raw ICMP socket that shows what was put on the wire, made with Linux's
// own calls (kept out of the test files, which see the platform's Windows
// names).
//
// Threading: belongs to the thread that made it; every wait has a time
// limit. The descriptor closes with the object.
#pragma once

#include <cstdint>
#include <vector>

namespace ndtest {

// A raw ICMP socket in the calling thread's namespace (root only). Throws
// std::runtime_error when it cannot be opened.
class IcmpListener {
 public:
  IcmpListener();
  ~IcmpListener();
  IcmpListener(const IcmpListener&) = delete;
  IcmpListener& operator=(const IcmpListener&) = delete;

  // The ICMP messages (IP header removed) of the echo requests that arrive
  // within `timeoutMs` whose identifier bytes (offset 4, as stored) are
  // `identifierLow` then `identifierHigh`.
  std::vector<std::vector<uint8_t>> EchoRequests(uint8_t identifierLow, uint8_t identifierHigh,
                                                 int timeoutMs) const;

 private:
  int m_nFd = -1;
};

}  // namespace ndtest

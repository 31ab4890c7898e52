// The test of a datagram that the raw ICMP socket received: any
// header-length nibble (the input's first datagram byte), every truncation,
// any identifier. Each datagram lies
// in a heap block of exactly its received length, so that a read beyond what
// was received is caught; the answer must be the rule: an echo reply (type 0)
// at the header length the nibble gives, carrying the identifier, in at least
// header plus 8 received bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "ping/echo_packet.h"

namespace {

constexpr size_t kReceiveBuffer = 1024;  // what the raw-socket ping receives into
// Beyond this length a truncation changes nothing: the longest header (60
// bytes) plus the 8 bytes of the ICMP header.
constexpr size_t kLongestTest = 15 * 4 + 8;

bool Expected(const std::vector<uint8_t>& datagram, uint16_t identifier) {
  if (datagram.empty()) return false;
  const size_t header = (datagram[0] & 0x0F) * 4u;
  if (datagram.size() < header + 8) return false;
  return datagram[header] == 0 &&
         (datagram[header + 4] | datagram[header + 5] << 8) == identifier;
}

void Check(const std::vector<uint8_t>& datagram, uint16_t identifier) {
  const auto exact = std::make_unique<uint8_t[]>(datagram.size());
  std::copy(datagram.begin(), datagram.end(), exact.get());
  FUZZ_CHECK(IsOwnEchoReply(exact.get(), static_cast<int>(datagram.size()), identifier) ==
             Expected(datagram, identifier));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint16_t identifier = in.ConsumeIntegral<uint16_t>();
  const int negative = in.ConsumeIntegralInRange(-0x10000, -1);
  std::vector<uint8_t> datagram = in.ConsumeRemainingBytes<uint8_t>();
  if (datagram.size() > kReceiveBuffer) datagram.resize(kReceiveBuffer);

  // A failed receive never reaches the test, but a negative count is short.
  FUZZ_CHECK(!IsOwnEchoReply(datagram.data(), negative, identifier));
  Check(datagram, identifier);
  // The nibble is the input's to choose: looping over all sixteen here
  // would run the same few branches sixteen times per input.
  for (size_t length = 0; length < std::min(datagram.size(), kLongestTest + 1); ++length)
    Check({datagram.begin(), datagram.begin() + static_cast<ptrdiff_t>(length)}, identifier);
  return 0;
}

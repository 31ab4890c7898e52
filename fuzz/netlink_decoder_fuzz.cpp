// The rtnetlink decoder fed any bytes, cut into receives of any lengths, as
// a dump answer and as a subscription's notices. Each receive lies in a heap
// block of exactly its length, so that a read beyond it is caught. What must
// hold: every receive is answered; after the answer is done or failed,
// nothing more is fed; each message yields at most one link or address, or
// one notice (a message is at least a header long); every link name is a C
// string inside its field.
#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "../platform/src/linux/netlink_decoder.h"
#include "fuzz_check.h"

namespace {

using win32::detail::netlink::DumpDecoder;
using win32::detail::netlink::Dumped;
using win32::detail::netlink::Notice;
using win32::detail::netlink::Progress;

constexpr size_t kReceiveBuffer = 32768;  // what a dump receives into

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint32_t seq = in.ConsumeBool() ? 1 : in.ConsumeIntegral<uint32_t>();
  Dumped dumped;
  DumpDecoder decoder(seq, dumped);
  size_t fed = 0;
  Progress progress = Progress::kMore;
  while (progress == Progress::kMore && in.remaining_bytes() > 0) {
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, kReceiveBuffer);
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(length);
    const auto exact = std::make_unique<unsigned char[]>(bytes.size());
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    std::vector<Notice> notices;
    win32::detail::netlink::DecodeNotices(exact.get(), bytes.size(), notices);
    FUZZ_CHECK(notices.size() <= bytes.size() / sizeof(nlmsghdr));
    for (const Notice& notice : notices)
      FUZZ_CHECK(std::memchr(notice.link.name, '\0', sizeof notice.link.name) != nullptr);
    progress = decoder.Feed(exact.get(), bytes.size());
    FUZZ_CHECK(progress == Progress::kMore || progress == Progress::kDone ||
               progress == Progress::kFailed);
    fed += bytes.size();
  }
  FUZZ_CHECK(dumped.links.size() + dumped.addresses.size() <= fed / sizeof(nlmsghdr));
  for (const auto& link : dumped.links) {
    FUZZ_CHECK(std::memchr(link.name, '\0', sizeof link.name) != nullptr);
  }
  return 0;
}

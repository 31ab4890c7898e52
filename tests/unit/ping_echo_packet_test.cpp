// The raw-socket echo request, its Internet checksum, and the test of a
// received datagram.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ping/echo_packet.h"

namespace {

// The wire's view: 16-bit words read high byte first. A correct checksum makes
// the ones' complement sum of the whole message 0xFFFF.
uint16_t WireOnesComplementSum(const uint8_t* bytes, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  if (size % 2 != 0) sum += static_cast<uint32_t>(bytes[size - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

TEST(PingChecksum, MatchesKnownVectors) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint16_t checksum;  // as the little-endian sum gives it
  } cases[] = {
      // RFC 1071's example: the big-endian sum 0xDDF2, checksum 0x220D on the wire.
      {"RFC 1071 example", {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x0D22},
      {"nothing", {}, 0xFFFF},
      {"one odd byte, added as it is", {0x01}, 0xFFFE},
      {"odd length", {0x01, 0x02, 0x03}, 0xFDFB},
      // 0xFFFF + 0xFFFF + 0x0001 = 0x1FFFF: the first fold gives 0x10000, the second 0x0001.
      {"a carry out of the first fold", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00}, 0xFFFE},
      {"all ones", {0xFF, 0xFF, 0xFF, 0xFF}, 0x0000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InternetChecksum(c.bytes.data(), c.bytes.size()), c.checksum) << c.what;
  }
}

TEST(PingChecksum, StoredLittleEndianIsTheRfcValueOnTheWire) {
  uint8_t bytes[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7, 0x00, 0x00};
  const uint16_t checksum = InternetChecksum(bytes, sizeof bytes);
  bytes[8] = static_cast<uint8_t>(checksum);
  bytes[9] = static_cast<uint8_t>(checksum >> 8);
  EXPECT_EQ(bytes[8], 0x22);
  EXPECT_EQ(bytes[9], 0x0D);
  EXPECT_EQ(WireOnesComplementSum(bytes, sizeof bytes), 0xFFFF);
}

TEST(PingEchoRequest, HasTheLayoutOfAnEchoRequestAndAValidChecksum) {
  uint8_t buffer[1024];
  std::memset(buffer, 0xEE, sizeof buffer);
  BuildEchoRequest(buffer, 0xBEEF, 0xA1B2C3D4);
  const uint8_t header[] = {8, 0, buffer[2], buffer[3], 0xEF, 0xBE, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1};
  EXPECT_EQ(std::memcmp(buffer, header, sizeof header), 0);
  for (size_t i = 12; i < kEchoRequestSize; ++i) EXPECT_EQ(buffer[i], 0x45) << i;
  EXPECT_EQ(buffer[kEchoRequestSize], 0xEE) << "nothing written past the request";
  EXPECT_EQ(WireOnesComplementSum(buffer, kEchoRequestSize), 0xFFFF);
  EXPECT_EQ(InternetChecksum(buffer, kEchoRequestSize), 0);
}

TEST(PingEchoRequest, ChecksumFollowsIdentifierAndTimeStamp) {
  uint8_t a[kEchoRequestSize], b[kEchoRequestSize];
  for (uint32_t stamp : {0u, 1u, 0xFFFFFFFFu, 0x7FFF8000u}) {
    for (uint16_t id : {0, 1, 0xFFFF, 0x8001}) {
      BuildEchoRequest(a, id, stamp);
      EXPECT_EQ(WireOnesComplementSum(a, sizeof a), 0xFFFF) << id << " " << stamp;
    }
  }
  BuildEchoRequest(a, 1, 100);
  BuildEchoRequest(b, 1, 101);
  EXPECT_NE(std::memcmp(a + 2, b + 2, 2), 0);
}

// A datagram of `size` bytes whose IP header-length nibble is `nibble`, with
// an ICMP message of `type` and identifier bytes `idLow`, `idHigh` after it.
std::vector<uint8_t> Datagram(uint8_t nibble, size_t size, uint8_t type, uint8_t idLow, uint8_t idHigh) {
  std::vector<uint8_t> bytes(std::max<size_t>(size, 80), 0x5A);
  bytes[0] = static_cast<uint8_t>(0x40 | nibble);
  const size_t h = nibble * 4u;
  bytes[h] = type;
  bytes[h + 1] = 0;
  bytes[h + 4] = idLow;
  bytes[h + 5] = idHigh;
  return bytes;
}

TEST(PingEchoReply, OnlyAWholeEchoReplyWithOurIdentifierCounts) {
  struct Case {
    const char* what;
    uint8_t nibble;
    int received;
    uint8_t type, idLow, idHigh;
    bool own;
  } cases[] = {
      {"nibble 5: message at byte 20", 5, 64, 0, 0x34, 0x12, true},
      {"nibble 15: message at byte 60", 15, 100, 0, 0x34, 0x12, true},
      {"exactly h + 8 bytes", 5, 28, 0, 0x34, 0x12, true},
      {"exactly h + 8 bytes, nibble 15", 15, 68, 0, 0x34, 0x12, true},
      {"one byte fewer than h + 8", 5, 27, 0, 0x34, 0x12, false},
      {"one byte fewer, nibble 15", 15, 67, 0, 0x34, 0x12, false},
      {"an echo request (own, read back on loopback)", 5, 64, 8, 0x34, 0x12, false},
      {"destination unreachable", 5, 64, 3, 0x34, 0x12, false},
      {"another identifier", 5, 64, 0, 0x35, 0x12, false},
      {"identifier bytes swapped", 5, 64, 0, 0x12, 0x34, false},
      {"a failed receive", 5, -1, 0, 0x34, 0x12, false},
      {"nothing received", 5, 0, 0, 0x34, 0x12, false},
  };
  for (const Case& c : cases) {
    const auto bytes = Datagram(c.nibble, static_cast<size_t>(std::max(c.received, 0)), c.type,
                                c.idLow, c.idHigh);
    EXPECT_EQ(IsOwnEchoReply(bytes.data(), c.received, 0x1234), c.own) << c.what;
  }
}

TEST(PingEchoReply, WithNibble15TheBytesAt20AreNotTheMessage) {
  // An echo reply with our identifier at byte 20 but a 60-byte header there.
  auto bytes = Datagram(15, 100, 3, 0, 0);
  bytes[20] = 0;
  bytes[24] = 0x34;
  bytes[25] = 0x12;
  EXPECT_FALSE(IsOwnEchoReply(bytes.data(), 100, 0x1234));
}

}  // namespace

// The raw-socket ICMP echo request and the test of its answer.
#include "ping/echo_packet.h"

#include <cstring>

namespace {

constexpr uint8_t kTypeEchoRequest = 8;
constexpr uint8_t kTypeEchoReply = 0;

uint16_t ReadLittle16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

void WriteLittle16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

uint16_t InternetChecksum(const uint8_t* bytes, size_t size) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < size; i += 2) sum += ReadLittle16(bytes + i);
  if (i < size) sum += bytes[i];
  // One fold can carry again, so a second follows: a sum of 0x1FFFF becomes 0x10000, then 0x10001,
  // whose low 16 bits inverted give 0xFFFE.
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<uint16_t>(~sum);
}

void BuildEchoRequest(uint8_t* buffer, uint16_t identifier, uint32_t timeStamp) {
  std::memset(buffer, 0, kEchoRequestSize);
  buffer[0] = kTypeEchoRequest;
  WriteLittle16(buffer + 4, identifier);
  WriteLittle16(buffer + 8, static_cast<uint16_t>(timeStamp));
  WriteLittle16(buffer + 10, static_cast<uint16_t>(timeStamp >> 16));
  std::memset(buffer + 12, kEchoRequestFill, kEchoRequestSize - 12);
  // Has to come last: the sum covers the finished packet while the checksum field still holds the
  // zeros of the first memset.
  WriteLittle16(buffer + 2, InternetChecksum(buffer, kEchoRequestSize));
}

bool IsOwnEchoReply(const uint8_t* datagram, int received, uint16_t identifier) {
  if (received < 1) return false;
  // The nibble counts 4-byte words: a first byte of 0x45 gives 20, so 28 bytes must have arrived
  // before the type at 20 and the identifier at 24 are read.
  const int headerLength = (datagram[0] & 0x0F) * 4;
  if (received < headerLength + 8) return false;
  return datagram[headerLength] == kTypeEchoReply &&
         ReadLittle16(datagram + headerLength + 4) == identifier;
}

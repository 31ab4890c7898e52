// The bytes of the raw-socket ICMP echo: the 44-byte request, its Internet
// checksum, and the test of a received datagram. Pure functions over bytes,
// so that tests and fuzzers can feed them anything.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kEchoRequestSize = 44;  // 8 bytes of header, 32 of data
inline constexpr uint8_t kEchoRequestFill = 0x45;

// RFC 1071: the 16-bit words read little-endian, a final odd byte added as
// it is, the carries folded twice, the ones' complement. Stored little-endian
// at offset 2 it is the right checksum on the wire, whatever the host's order.
uint16_t InternetChecksum(const uint8_t* bytes, size_t size);

// Writes the echo request into the first kEchoRequestSize bytes of `buffer`:
// type 8, code 0, identifier and time stamp little-endian, sequence 0, the
// 32 data bytes 0x45, the checksum over all of it.
void BuildEchoRequest(uint8_t* buffer, uint16_t identifier, uint32_t timeStamp);

// True when `received` bytes hold an IPv4 datagram whose ICMP message, at
// the offset that the header-length nibble gives, is an echo reply (type 0)
// carrying `identifier`. Fewer than header plus 8 bytes (a signed test, so a
// negative count is short too) never are.
bool IsOwnEchoReply(const uint8_t* datagram, int received, uint16_t identifier);

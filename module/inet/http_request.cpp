/*
 * Checks a host name, then puts it into a fixed GET request.
 */
#include "inet/http_request.h"

#include <algorithm>

namespace {

bool IsControl(char c) {
  // Unsigned, or bytes from 0x80 up could compare below 0x20.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

std::optional<std::string> BuildHttpRequest(const std::string& host) {
  if (std::any_of(host.begin(), host.end(), IsControl)) return std::nullopt;
  return "GET /index/master.xml HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
}

#include "server_address.h"

#include <cctype>

namespace {

constexpr uint16_t kDefaultPort = 80;
constexpr uint16_t kFtpPort = 21;

// Reads a decimal number as atoi does (leading blanks, an optional sign,
// digits; 0 when there are none), but with overflow defined: the value wraps
// in 32 bits, of which the caller keeps the low 16.
uint32_t AtoiWrapping(const std::string& text, size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  uint32_t value = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    value = value * 10 + static_cast<uint32_t>(text[at++] - '0');
  }
  return negative ? 0u - value : value;
}

}  // namespace

bool ExtractServerAddress(const std::string& url, std::string& host, uint16_t& port) {
  host = url;
  size_t separator = host.find("://");
  if (separator == std::string::npos) return false;
  const std::string scheme = host.substr(0, separator);
  host.erase(0, separator + 3);

  size_t slash = host.find('/');
  if (slash != std::string::npos) host.erase(slash);

  // Only ftp URLs carry a user part that is removed; the test is byte for
  // byte, so "FTP" or "ftps" keep theirs.
  const bool ftp = scheme == "ftp";
  if (ftp) {
    size_t at = host.find('@');
    if (at != std::string::npos) host.erase(0, at + 1);
  }

  port = kDefaultPort;
  size_t colon = host.find(':');
  if (colon != std::string::npos) {
    port = static_cast<uint16_t>(AtoiWrapping(host, colon + 1));
    host.erase(colon);
  } else if (ftp) {
    port = kFtpPort;
  }
  return true;
}

// How a server URL is cut down to the host name and port that the module
// probes. The module cuts every URL the host gives it this way; a host that
// checks URLs before handing them over (the command does) cuts them the same
// way, so that what it names is what the module will probe.
//
// Standard library only: the module includes it.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>

namespace hostapi {

inline constexpr uint16_t kServerDefaultPort = 80;
inline constexpr uint16_t kServerFtpPort = 21;

namespace detail {

// Reads a decimal number as atoi does (leading blanks, an optional sign,
// digits; 0 when there are none), but with overflow defined: the value wraps
// in 32 bits, of which the caller keeps the low 16.
inline uint32_t AtoiWrapping(const std::string& text, size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  uint32_t value = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    value = value * 10 + static_cast<uint32_t>(text[at++] - '0');
  }
  return negative ? 0u - value : value;
}

}  // namespace detail

// Fills host with the URL's host part and port with its port (80 by default,
// 21 for the scheme "ftp"). False, with host holding the whole URL and port
// untouched, when the URL has no "://". True also for an empty host part.
inline bool ExtractServerAddress(const std::string& url, std::string& host, uint16_t& port) {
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

  port = kServerDefaultPort;
  size_t colon = host.find(':');
  if (colon != std::string::npos) {
    port = static_cast<uint16_t>(detail::AtoiWrapping(host, colon + 1));
    host.erase(colon);
  } else if (ftp) {
    port = kServerFtpPort;
  }
  return true;
}

}  // namespace hostapi

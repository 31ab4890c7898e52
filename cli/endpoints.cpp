#include "endpoints.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <hostapi/server_url.h>

#include "printable.h"
#include "usage_error.h"

namespace ndcli {

namespace {

bool IsSchemeChar(char c) {
  // The cast matters: isalnum is undefined for a negative value other than EOF, which a byte above
  // 127 becomes where char is signed.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool IsHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// A port as decimal digits only, 1..65535; 0 for anything else.
uint16_t ReadPort(std::string_view digits) {
  unsigned value = 0;
  if (digits.empty() || digits.size() > 5) return 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first non-digit, so end must be the end of the text: "80x" gives 0, as
  // do "65536" and a plain "0".
  if (error != std::errc() || end != digits.data() + digits.size() || value > 65535) return 0;
  return static_cast<uint16_t>(value);
}

[[noreturn]] void Reject(std::string_view what, std::string_view text, std::string_view problem,
                         std::string_view expected) {
  throw UsageError(std::string(what) + ": " + Quoted(text) + " " + std::string(problem) +
                   "; write " + std::string(expected));
}

bool ValidHost(std::string_view host) {
  // all_of is true for an empty range, so emptiness needs its own test.
  return !host.empty() && std::all_of(host.begin(), host.end(), IsHostChar);
}

// "[::1]:8080", "::1": an IPv6 address as host, bracketed or not. The module
// resolves and probes IPv4 only, so such a host is refused for that reason
// rather than as a malformed name.
bool IsIpv6Host(std::string_view hostAndPort) {
  return hostAndPort.starts_with('[') || std::count(hostAndPort.begin(), hostAndPort.end(), ':') > 1;
}

constexpr std::string_view kIpv6Problem = "names an IPv6 address, and the probes are IPv4 only";

}  // namespace

ServerUrl ParseServerUrl(std::string_view url, std::string_view what) {
  constexpr std::string_view kForm = "scheme://host[:port][/path], e.g. http://192.0.2.1:8080/";
  // Host and port are the module's own cut of the URL; what follows only
  // refuses URLs that the module would cut into something unusable.
  ServerUrl parsed{std::string(url), {}, 0};
  if (!hostapi::ExtractServerAddress(parsed.url, parsed.host, parsed.port)) {
    Reject(what, url, "is not a URL", kForm);
  }
  const size_t separator = url.find("://");
  std::string_view scheme = url.substr(0, separator);
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front())) ||
      !std::all_of(scheme.begin(), scheme.end(), IsSchemeChar)) {
    Reject(what, url, "has no valid scheme", kForm);
  }
  std::string_view authority = url.substr(separator + 3);
  authority = authority.substr(0, authority.find('/'));
  if (authority.find('@') != std::string_view::npos) {
    Reject(what, url, "carries a user part, which the probe cannot use", kForm);
  }
  if (IsIpv6Host(authority)) Reject(what, url, kIpv6Problem, "an IPv4 address or a host name, e.g. http://192.0.2.1:8080/");
  if (!ValidHost(parsed.host)) Reject(what, url, "has no valid host name", kForm);
  // The module reads any digits after the colon and keeps 16 bits of them.
  const size_t colon = authority.find(':');
  if (colon != std::string_view::npos && ReadPort(authority.substr(colon + 1)) == 0) {
    Reject(what, url, "has a port that is not 1 to 65535", kForm);
  }
  return parsed;
}

ndhost::ProxyAddress ParseProxy(std::string_view text, std::string_view what) {
  constexpr std::string_view kForm = "HOST:PORT, e.g. 192.0.2.8:3128";
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) Reject(what, text, "has no port", kForm);
  std::string_view host = text.substr(0, colon);
  if (IsIpv6Host(host)) Reject(what, text, kIpv6Problem, "an IPv4 address or a host name, e.g. 192.0.2.8:3128");
  if (!ValidHost(host)) Reject(what, text, "has no valid host name", kForm);
  uint16_t port = ReadPort(text.substr(colon + 1));
  if (port == 0) Reject(what, text, "has a port that is not 1 to 65535", kForm);
  return ndhost::ProxyAddress{std::string(host), port};
}

std::string UrlPath(std::string_view url) {
  const size_t separator = url.find("://");
  if (separator == std::string_view::npos) return "";
  const size_t path = url.find_first_of("/?#", separator + 3);
  return path == std::string_view::npos ? "" : std::string(url.substr(path));
}

std::string Endpoint(const std::string& host, uint16_t port) {
  return host + ":" + std::to_string(port);
}

}  // namespace ndcli

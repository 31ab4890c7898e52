// Server URLs and proxy addresses as the user writes them, checked before the
// module sees them, so that a typo is a usage error instead of a server that
// is silently skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <host/policy.h>

namespace ndcli {

// A server URL cut down by the module's own rules (hostapi/server_url.h):
// scheme "://" host [":" port] ["/" path]. The port defaults to 21 for
// "ftp", 80 otherwise.
struct ServerUrl {
  std::string url;  // as given
  std::string host;
  uint16_t port = 0;
};

// Throws UsageError naming `what` (e.g. "--server") for anything else: no
// scheme, an empty host, a user part, a port that is not 1..65535.
ServerUrl ParseServerUrl(std::string_view url, std::string_view what);

// HOST:PORT with a non-empty host and a port 1..65535. Throws UsageError.
ndhost::ProxyAddress ParseProxy(std::string_view text, std::string_view what);

// What follows the host and port of a URL: "/health/check.txt", "/", or
// empty when nothing does.
std::string UrlPath(std::string_view url);

// "host:port" for messages.
std::string Endpoint(const std::string& host, uint16_t port);

}  // namespace ndcli

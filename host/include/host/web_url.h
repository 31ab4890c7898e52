// Where a browser goes when it follows a URL: the scheme, host and port of a
// reference resolved against the URL it came from, by the rules browsers
// share (the URL Standard's basic URL parser). A portal's redirect is
// followed by the user's browser, so the host it names is the one that
// browser would ask, however the Location is written: backslashes for
// slashes, extra or missing slashes, tabs and line ends inside, user info,
// percent-escapes, upper case, an internationalized name (to its ASCII form
// through IDNA), an IPv4 address in hex or octal.
//
// Only the schemes whose host is a network host (http, https, ws, wss, ftp)
// have their host and port read; for any other scheme (file, mailto, data,
// a scheme of its own) only the scheme is given. Paths, queries and
// fragments are not kept: they never change where a browser connects.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ndhost {

struct WebUrl {
  std::string scheme;      // lower case, without ':'
  bool hasHost = false;    // a scheme whose host and port are read
  std::string host;        // ASCII, lower case; dotted IPv4; [IPv6] compressed
  std::string port;        // decimal; empty for none or the scheme's default
};

// `input` resolved against `base` (none: `input` must be absolute); nullopt
// where a browser refuses it (an empty host, a port past 65535, a name that
// IDNA refuses, a character no host may hold, a malformed address).
std::optional<WebUrl> ResolveUrl(std::string_view input, const WebUrl* base);

// The host of a network scheme's URL as written between "//" and the port:
// percent-escapes decoded, IDNA, addresses read and written in one form.
std::optional<std::string> ParseUrlHost(std::string_view text);

}  // namespace ndhost

// Server URLs come from the host and may hold anything. Whatever the URL,
// address extraction keeps its promises, and the HTTP request the probe
// would send for the extracted host name is the fixed text with the name in
// one Host line, or no request at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <hostapi/server_url.h>

#include "fuzz_check.h"
#include "inet/http_request.h"

namespace {

constexpr uint16_t kUntouchedPort = 0x5A5A;

// Every line of the request ends with CR LF, and there are exactly three:
// the request line, the Host line and the empty line.
bool HasThreeWholeLines(const std::string& request) {
  size_t lines = 0;
  for (size_t i = 0; i < request.size(); ++i) {
    if (request[i] == '\r' && (i + 1 >= request.size() || request[i + 1] != '\n')) return false;
    if (request[i] == '\n' && (i == 0 || request[i - 1] != '\r')) return false;
    if (request[i] == '\n') ++lines;
  }
  return lines == 3 && request.ends_with("\r\n\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  std::string host = "previous";
  uint16_t port = kUntouchedPort;
  const size_t separator = url.find("://");
  if (!hostapi::ExtractServerAddress(url, host, port)) {
    FUZZ_CHECK(separator == std::string::npos);
    FUZZ_CHECK(host == url);
    FUZZ_CHECK(port == kUntouchedPort);
    return 0;
  }
  FUZZ_CHECK(separator != std::string::npos);
  // The host name is a piece of the URL after the scheme, without the path
  // and the port.
  FUZZ_CHECK(url.find(host, separator + 3) != std::string::npos);
  FUZZ_CHECK(host.find('/') == std::string::npos);
  FUZZ_CHECK(host.find(':') == std::string::npos);

  const std::optional<std::string> request = BuildHttpRequest(host);
  if (!request) {
    // Refused only for a control character in the name.
    FUZZ_CHECK(std::any_of(host.begin(), host.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    }));
    return 0;
  }
  FUZZ_CHECK(*request == "GET /index/master.xml HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
  FUZZ_CHECK(HasThreeWholeLines(*request));
  return 0;
}

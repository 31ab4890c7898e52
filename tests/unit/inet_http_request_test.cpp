// The HTTP request of the probe: the fixed text around the host name, and
// no request at all for a name that would add a line of its own to it.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <hostapi/server_url.h>

#include "inet/http_request.h"

namespace {

TEST(HttpRequest, IsTheFixedTextAroundTheHostName) {
  for (const std::string host : {"host", "", "127.0.0.1", "host?x=1", "h\xC3\xA9te", "a b"}) {
    EXPECT_EQ(BuildHttpRequest(host),
              "GET /index/master.xml HTTP/1.0\r\nHost: " + host + "\r\n\r\n")
        << host;
  }
}

TEST(HttpRequest, IsNotBuiltForAHostNameWithAControlCharacter) {
  for (const std::string& host :
       {std::string("host\r\nX-Injected: 1"), std::string("host\n"), std::string("\rhost"),
        std::string("ho\tst"), std::string("host\x01"), std::string("host\x7F"),
        std::string("ho\0st", 5), std::string("\x1F")}) {
    EXPECT_EQ(BuildHttpRequest(host), std::nullopt) << host;
  }
}

// Found by the url_extraction fuzz target: a CR or LF in the host part of a
// URL reaches the host name, and would have ended the Host line early.
TEST(HttpRequest, IsNotBuiltForTheHostOfAUrlWithALineBreakInItsHostPart) {
  for (const char* url : {"://p\rj//s80/x", "http://host\r\nX-Injected: 1/"}) {
    std::string host;
    uint16_t port = 0;
    ASSERT_TRUE(hostapi::ExtractServerAddress(url, host, port)) << url;
    EXPECT_EQ(BuildHttpRequest(host), std::nullopt) << url;
  }
}

}  // namespace

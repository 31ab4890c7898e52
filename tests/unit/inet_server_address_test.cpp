// Server URLs cut down to host name and port.
#include <gtest/gtest.h>

#include <hostapi/server_url.h>

namespace {

struct UrlCase {
  const char* url;
  bool extracted;
  const char* host;
  uint16_t port;
};

const UrlCase kCases[] = {
    {"http://host/path", true, "host", 80},
    {"http://host:8080/x", true, "host", 8080},
    {"https://host/", true, "host", 80},
    {"ftp://host/dir", true, "host", 21},
    {"FTP://host", true, "host", 80},
    {"http://host:/", true, "host", 0},
    {"http://host:65617", true, "host", 81},  // 65617 = 65536 + 81
    {"http://host:4294967377", true, "host", 81},  // wraps in 32 bits, then 16
    {"http://host:-1", true, "host", 65535},
    {"http://host: 42", true, "host", 42},
    {"http://host:x1", true, "host", 0},
    {"http://host?x=1", true, "host?x=1", 80},
    {"http://host#frag/p", true, "host#frag", 80},
    {"://host", true, "host", 80},
    {"http://", true, "", 80},
    {"ftp://user:secret@host/dir", true, "host", 21},
    {"ftp://user:secret@host:2121/dir", true, "host", 2121},
    {"ftp://user@host", true, "host", 21},
    {"http://user:secret@host/dir", true, "user", 0},
    {"http://user:8secret@host/dir", true, "user", 8},
    {"http://user@host/dir", true, "user@host", 80},
    {"FTP://user@host", true, "user@host", 80},
    {"host:80", false, "host:80", 7},
    {"host", false, "host", 7},
    {"", false, "", 7},
};

TEST(ExtractServerAddress, CutsUrlsToHostAndPort) {
  for (const UrlCase& c : kCases) {
    std::string host = "previous";
    uint16_t port = 7;  // left untouched when the URL is rejected
    EXPECT_EQ(hostapi::ExtractServerAddress(c.url, host, port), c.extracted) << c.url;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
  }
}

}  // namespace

// Server URLs and proxy names from a host that hands over anything: line
// breaks, spaces, format directives, 64 KiB of text, zero characters and
// UTF-16 that is not well formed. The module must not crash, must never put
// a header line of the host's making on the wire, and must trace the text as
// it is, as a value.
//
// The host strings are written unit by unit on the host heap, after the
// policy's answer, so that the module reads exactly these UTF-16 units. The
// probe runs inside a network namespace of the test: a web server of its own
// on port 80 of 127.0.0.1 records every byte it is sent, and name lookups
// cannot reach a name server.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <host/host_strings.h>
#include <hostapi/errors.h>
#include <hostapi/netdetect.h>
#include <hostapi/records.h>

#include "support/inet_fixture.h"
#include "support/netns.h"
#include "support/recording_server.h"
#include "support/trace_text.h"

namespace {

using namespace std::string_literals;
using ndtest::RecordingServer;

const std::string kRequest = "GET /index/master.xml HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
const std::u16string kGoodUrl = u"http://127.0.0.1/";
const std::string kLong(65536, 'a');
const std::u16string kLong16(65536, u'a');
// U+FFFD as 8-bit text: what the host makes of a unit that is not well formed.
const std::string kReplacement = "\xEF\xBF\xBD";

struct HostileCase {
  std::string name;
  std::vector<std::u16string> urls;
  std::optional<std::u16string> proxy;  // on port 80; the proxy path when set
  int requests;  // connections that reach the server, each with exactly kRequest
  std::vector<std::string> traces;  // 8-bit texts, each traced exactly once
};

// A host name that no resolver takes: its traces on the way to the next URL.
std::vector<std::string> Unresolved(const std::string& host) {
  return {ndtest::TraceText(ndtest::trace::kNameNotResolved, host), ndtest::TraceText(ndtest::trace::kCantResolve, host)};
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<HostileCase> Cases() {
  const std::string injected = "127.0.0.1\r\nX-Injected: 1";
  return {
      // Direct path: a bad first URL, then a good one, whose request must be
      // the only one on the wire and must be exact.
      // (The host name ends at the header's ':', which starts a port.)
      {"CrLfInTheHostName", {u"http://127.0.0.1\r\nX-Injected: 1/", kGoodUrl}, {}, 1,
       Join({ndtest::TraceText(ndtest::trace::kNoProxy, "http://" + injected + "/")},
            Unresolved("127.0.0.1\r\nX-Injected"))},
      {"LfInTheHostName", {u"http://127.0.0.1\nX-Injected: 1/", kGoodUrl}, {}, 1,
       Unresolved("127.0.0.1\nX-Injected")},
      {"SpacesInTheHostName", {u"http://127.0.0.1 X-Injected: 1/", kGoodUrl}, {}, 1,
       Unresolved("127.0.0.1 X-Injected")},
      {"DirectivesInTheHostName", {u"http://127.0.0.1%s%n%x%terr%/", kGoodUrl}, {}, 1,
       Join({ndtest::TraceText(ndtest::trace::kNoProxy, "http://127.0.0.1%s%n%x%terr%/")},
            Unresolved("127.0.0.1%s%n%x%terr%"))},
      {"A64KiBHostName", {u"http://" + kLong16 + u"/", kGoodUrl}, {}, 1,
       Join({ndtest::TraceText(ndtest::trace::kNoProxy, "http://" + kLong + "/")}, Unresolved(kLong))},
      {"LoneSurrogatesInTheHostName",
       {u"http://127.0.0.1\xD800/", u"http://\xDC00" u"a/", kGoodUrl}, {}, 1,
       Join(Unresolved("127.0.0.1" + kReplacement), Unresolved(kReplacement + "a"))},
      {"NoSchemeWithLineBreaksAndDirectives", {u"%s%n\r\nX-Injected: 1", kGoodUrl}, {}, 1,
       {ndtest::TraceText(ndtest::trace::kNoProxy, "%s%n\r\nX-Injected: 1"),
        ndtest::TraceText(ndtest::trace::kCantExtract, "%s%n\r\nX-Injected: 1")}},
      // What follows the host name never reaches the request.
      {"CrLfInThePath", {u"http://127.0.0.1/\r\nX-Injected: 1"}, {}, 1,
       {ndtest::TraceText(ndtest::trace::kNoProxy, "http://127.0.0.1/\r\nX-Injected: 1")}},
      {"CrLfAfterThePort", {u"http://127.0.0.1:80\r\nX-Injected: 1/"}, {}, 1, {}},
      {"A64KiBPathFullOfLineBreaks", {u"http://127.0.0.1/" + std::u16string(32768, u'\r') +
                                      std::u16string(32768, u'\n')}, {}, 1, {}},
      // The host's 8-bit text ends at a zero character: the rest is not seen.
      {"ZeroCharacterBeforeALineBreak", {u"http://127.0.0.1\0\r\nX-Injected: 1/"s}, {}, 1,
       {ndtest::TraceText(ndtest::trace::kNoProxy, "http://127.0.0.1")}},

      // Proxy path: the name is probed as it stands, without extraction.
      {"CrLfInTheProxyName", {kGoodUrl}, u"127.0.0.1\r\nX-Injected: 1", 0,
       Join({ndtest::TraceText(ndtest::trace::kPingingProxy, injected, 80)}, Unresolved(injected))},
      {"SpacesInTheProxyName", {kGoodUrl}, u"127.0.0.1 X-Injected: 1", 0,
       Unresolved("127.0.0.1 X-Injected: 1")},
      {"DirectivesInTheProxyName", {kGoodUrl}, u"%s%n%x%terr%", 0,
       Join({ndtest::TraceText(ndtest::trace::kPingingProxy, "%s%n%x%terr%", 80)}, Unresolved("%s%n%x%terr%"))},
      {"A64KiBProxyName", {kGoodUrl}, kLong16, 0,
       Join({ndtest::TraceText(ndtest::trace::kPingingProxy, kLong, 80)}, Unresolved(kLong))},
      {"LoneSurrogateInTheProxyName", {kGoodUrl}, u"\xDBFF" u"127.0.0.1", 0,
       Unresolved(kReplacement + "127.0.0.1")},
      {"ZeroCharacterInTheProxyName", {kGoodUrl}, u"127.0.0.1\0\r\nX-Injected: 1"s, 1,
       {ndtest::TraceText(ndtest::trace::kPingingProxy, "127.0.0.1", 80),
        ndtest::TraceText(ndtest::trace::kConnected, "127.0.0.1")}},
  };
}

// Names the case in test output instead of its bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileHost : public ndtest::InetTest, public ::testing::WithParamInterface<HostileCase> {
 protected:
  void SetUp() override {
    NDTEST_SKIP_UNLESS_ROOT();
    InetTest::SetUp();
    ns.emplace();
    ns->RunInside([&] {
      web.emplace(RecordingServer::Options{.port = 80, .reply = "HTTP/1.0 200 OK\r\n\r\n"});
    });
    writer = host.messages().Add([this](const ndhost::Message& m) { return Rewrite(m); });
  }

  void TearDown() override {
    if (writer != 0) host.messages().Remove(writer);
    web.reset();
    ns.reset();
    InetTest::TearDown();
  }

  // Runs after the policy's answer (which holds placeholders of the right
  // count) and overwrites its strings with the case's units.
  hostapi::tERROR Rewrite(const ndhost::Message& m) {
    if (m.msgClass != hostapi::NetDetectMsgClass) return hostapi::errOK;
    const HostileCase& c = GetParam();
    if (m.msgId == hostapi::pm_GET_INET_SERVER_URLS) {
      auto* request = static_cast<hostapi::tInetServerUrlsRequest*>(m.buffer);
      for (size_t i = 0; i < c.urls.size(); ++i) {
        EXPECT_EQ(ndhost::ReplaceInHostString(host.heap(), request->urls.items[i], 0,
                                              hostapi::kWholeString, c.urls[i]),
                  hostapi::errOK);
      }
    } else if (m.msgId == hostapi::pm_GET_PROXY_ADDRESS && c.proxy) {
      auto* request = static_cast<hostapi::tProxyAddressRequest*>(m.buffer);
      EXPECT_EQ(ndhost::ReplaceInHostString(host.heap(), request->proxy->host, 0,
                                            hostapi::kWholeString, *c.proxy),
                hostapi::errOK);
    }
    return hostapi::errOK;
  }

  std::optional<ndtest::NetNamespace> ns;
  std::optional<RecordingServer> web;
  uint64_t writer = 0;
};

TEST_P(HostileHost, PutsNoLineOfTheHostsOnTheWireAndTracesItsTextLiterally) {
  const HostileCase& c = GetParam();
  ndhost::Policy answers{.urls = std::vector<std::string>(c.urls.size(), "placeholder"),
                         .probeFlags = hostapi::pfConnect | hostapi::pfHttp};
  if (c.proxy) answers.anyProxy = ndhost::ProxyAddress{"placeholder", 80};
  policy.Set(answers);

  hostapi::tERROR result = 1;
  ns->RunInside([&] { result = IsInetAvailable(); });

  EXPECT_EQ(result, c.requests > 0 ? 0 : hostapi::errINET_NOT_AVAILABLE);
  ASSERT_TRUE(web->WaitForEnds(c.requests));
  // The server accepts on its own thread: give a connection that should not
  // exist the time to show up.
  EXPECT_FALSE(web->WaitForConnections(c.requests + 1, 0, 500)) << "one connection too many";
  const std::vector<RecordingServer::Connection> connections = web->Connections();
  EXPECT_EQ(static_cast<int>(connections.size()), c.requests);
  for (const RecordingServer::Connection& connection : connections) {
    EXPECT_EQ(connection.received, kRequest);
  }
  for (const std::string& text : c.traces) {
    EXPECT_EQ(Count(text), 1) << (text.size() > 200 ? text.substr(0, 200) + "..." : text);
  }
}

INSTANTIATE_TEST_SUITE_P(Strings, HostileHost, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

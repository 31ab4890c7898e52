// The host's grading of what answered: the reply's first bytes, Location
// headers, reserved addresses, and a call's level from its attempts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <host/connectivity.h>

namespace {

using ndhost::Connectivity;
using ndhost::PortalSign;
using ndhost::ProbeAttempt;
using ndhost::ProbeKind;
using ndhost::ProbeResult;

ProbeAttempt Http(const std::string& host, const std::string& address, bool replied, const std::string& reply = "") {
  ProbeAttempt a{host};
  a.address = address;
  a.result = ProbeResult::kAnswered;
  a.probe = a.answeredBy = ProbeKind::kHttp;
  a.replied = replied;
  a.reply = reply;
  return a;
}

struct ReplyCase {
  const char* name;
  std::string bytes;
  Connectivity level;
  PortalSign sign;
  std::string portal;
};

const std::string kHost = "www.example.test";

// Every reply from the server asked (host kHost at a public address).
const ReplyCase kReplies[] = {
    {"Ok", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", Connectivity::kFull, PortalSign::kNone, ""},
    {"NotFound", "HTTP/1.1 404 Not Found\r\n\r\n", Connectivity::kFull, PortalSign::kNone, ""},
    {"ServerError", "HTTP/1.1 500 Internal Server Error\r\n\r\n", Connectivity::kFull, PortalSign::kNone, ""},
    {"StatusLineOnly", "HTTP/1.1 200 OK\r\n", Connectivity::kFull, PortalSign::kNone, ""},
    {"StatusCodeOnly", "HTTP/1.1 204", Connectivity::kFull, PortalSign::kNone, ""},
    {"NoMinorVersion", "HTTP/2 200\r\n\r\n", Connectivity::kFull, PortalSign::kNone, ""},
    {"Status511", "HTTP/1.1 511 Network Authentication Required\r\n\r\n", Connectivity::kPortal,
     PortalSign::kStatus511, ""},
    {"Status511WithLocation", "HTTP/1.1 511 Network Authentication Required\r\nLocation: http://login.test/\r\n\r\n",
     Connectivity::kPortal, PortalSign::kStatus511, "http://login.test/"},
    {"Found302Elsewhere", "HTTP/1.1 302 Found\r\nLocation: http://portal.test/login?x=1\r\n\r\n",
     Connectivity::kPortal, PortalSign::kRedirectElsewhere, "http://portal.test/login?x=1"},
    {"Temporary307Elsewhere", "HTTP/1.1 307 Temporary Redirect\r\nlocation:https://portal.test:8443/\r\n\r\n",
     Connectivity::kPortal, PortalSign::kRedirectElsewhere, "https://portal.test:8443/"},
    {"HeaderNameInCapitals", "HTTP/1.1 302 Found\r\nLOCATION: //portal.test/\r\n\r\n", Connectivity::kPortal,
     PortalSign::kRedirectElsewhere, "//portal.test/"},
    {"SameHostOverHttps", "HTTP/1.1 301 Moved Permanently\r\nLocation: https://WWW.Example.Test./index\r\n\r\n",
     Connectivity::kFull, PortalSign::kNone, ""},
    {"SameHostOtherPortWithUser", "HTTP/1.1 302 Found\r\nLocation: http://u:p@www.example.test:8080/\r\n\r\n",
     Connectivity::kFull, PortalSign::kNone, ""},
    {"RelativeLocation", "HTTP/1.1 302 Found\r\nLocation: /login\r\n\r\n", Connectivity::kFull, PortalSign::kNone,
     ""},
    {"LocationLineCut", "HTTP/1.1 302 Found\r\nLocation: http://portal.te", Connectivity::kFull, PortalSign::kNone,
     ""},
    {"LocationAfterTheHeadersIsBody", "HTTP/1.1 302 Found\r\n\r\nLocation: http://portal.test/\r\n",
     Connectivity::kFull, PortalSign::kNone, ""},
    // Interim replies come before the one graded.
    {"ContinueThenRedirect", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 302 Found\r\nLocation: http://portal.test/\r\n\r\n",
     Connectivity::kPortal, PortalSign::kRedirectElsewhere, "http://portal.test/"},
    {"TwoInterimsThen511", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLocation: /x\r\n\r\nHTTP/1.1 511 N\r\n\r\n",
     Connectivity::kPortal, PortalSign::kStatus511, ""},
    {"InterimsLocationIsNotTheReplys", "HTTP/1.1 103 Early Hints\r\nLocation: http://portal.test/\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
     Connectivity::kFull, PortalSign::kNone, ""},
    {"InterimOnly", "HTTP/1.1 100 Continue\r\n\r\n", Connectivity::kFull, PortalSign::kNone, ""},
    {"NotHttp", "220 ready, this is no web server\r\n", Connectivity::kLimited, PortalSign::kNone, ""},
    {"LowerCaseHttp", "http/1.1 200 OK\r\n", Connectivity::kLimited, PortalSign::kNone, ""},
    {"CutBeforeTheStatus", "HTTP/1.1 2", Connectivity::kLimited, PortalSign::kNone, ""},
    {"StatusNotThreeDigits", "HTTP/1.1 2000 OK\r\n", Connectivity::kLimited, PortalSign::kNone, ""},
    {"ZeroByteInTheStatusLine", std::string("HTTP/1.1\0 200 OK\r\n", 18), Connectivity::kLimited,
     PortalSign::kNone, ""},
};

// A portal's redirect to another host, written in each of the ways a
// browser still reads as that host.
const char* const kElsewhere[] = {
    "http:\\\\evil.example/", "http://evil.example\\@www.example.test/", "////evil.example/",
    "https:evil.example/",    "/\\evil.example/",  "http:///evil.example/", "\x01http://evil.example/",
};

TEST(ReplyGrade, ARedirectElsewhereReadsAsABrowserReadsIt) {
  for (const char* location : kElsewhere) {
    const std::string bytes = std::string("HTTP/1.1 302 Found\r\nLocation: ") + location + "\r\n\r\n";
    const ndhost::AttemptGrade grade = ndhost::GradeAttempt(Http(kHost, "93.184.216.34", true, bytes), true);
    EXPECT_EQ(grade.level, Connectivity::kPortal) << location;
    EXPECT_EQ(grade.sign, PortalSign::kRedirectElsewhere) << location;
  }
  // The host asked written with a final dot is the host it redirects to.
  const auto dotted = ndhost::GradeAttempt(
      Http("srv.example.", "93.184.216.34", true, "HTTP/1.1 302 Found\r\nLocation: https://srv.example/x\r\n\r\n"),
      true);
  EXPECT_EQ(dotted.level, Connectivity::kFull);
}

class ReplyGrade : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyGrade, GivesTheLevelAndThePortal) {
  const ReplyCase& c = GetParam();
  const ndhost::AttemptGrade grade = ndhost::GradeAttempt(Http(kHost, "93.184.216.34", true, c.bytes), true);
  EXPECT_EQ(grade.level, c.level);
  EXPECT_EQ(grade.sign, c.sign);
  EXPECT_EQ(grade.portal, c.portal);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyGrade, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply cut after any byte never reads as more than the whole one: a
// portal's redirect reads as a portal once its Location line is whole, and
// as full or limited before, never as something else.
TEST(ReplyGrade, AReplyCutAtAnyByteIsGradedByWhatIsWhole) {
  const std::string whole = "HTTP/1.1 302 Found\r\nServer: x\r\nLocation: http://portal.test/\r\n\r\n";
  const size_t locationEnd = whole.find("/\r\n\r\n") + 3;
  const size_t statusEnd = whole.find(" Found");
  for (size_t cut = 1; cut <= whole.size(); ++cut) {
    const auto grade = ndhost::GradeAttempt(Http(kHost, "93.184.216.34", true, whole.substr(0, cut)), true).level;
    const Connectivity expected = cut >= locationEnd  ? Connectivity::kPortal
                                  : cut >= statusEnd ? Connectivity::kFull
                                                     : Connectivity::kLimited;
    EXPECT_EQ(grade, expected) << "cut after " << cut << " bytes";
  }
}

TEST(ReplyRead, TakesTheStatusReasonAndTheFirstLocation) {
  const ndhost::HttpReply reply =
      ndhost::ReadHttpReply("HTTP/1.0 302  Moved here \r\nLocation:  http://a.test/ \r\nLocation: http://b.test/\r\n");
  EXPECT_TRUE(reply.isHttp);
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.reason, "Moved here");
  EXPECT_EQ(reply.firstLine, "HTTP/1.0 302  Moved here ");
  ASSERT_TRUE(reply.location.has_value());
  EXPECT_EQ(*reply.location, "http://a.test/");
  EXPECT_FALSE(reply.headersComplete);
}

// Where a browser that asked the server goes: however the Location is
// written, the host it connects to; none where it goes to no web server.
TEST(RedirectHost, IsTheHostABrowserGoesTo) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://Portal.Test/x", "portal.test"}, {"https://portal.test:8443", "portal.test"},
      {"//portal.test/x", "portal.test"},      {"http://user@portal.test./", "portal.test"},
      {"http://[2001:db8::1]:80/", "[2001:db8::1]"}, {"/login", "127.0.0.1"},
      {"login.html", "127.0.0.1"},             {"", "127.0.0.1"},
      {"ht\ttp://ev\nil.example/", "evil.example"},
      {"http://%65vil.example/", "evil.example"}, {"http://EVIL.example:80/", "evil.example"},
      {"http://0x7f.1/", "127.0.0.1"},          {"http://b\xc3\xbc" "cher.example/", "xn--bcher-kva.example"},
  };
  for (const auto& [location, host] : cases)
    EXPECT_EQ(ndhost::RedirectHost(location, "127.0.0.1").value_or("(none)"), host) << location;
  const char* none[] = {"mailto:someone@portal.test", "http://[/", "http://a:99999/", "ftp://portal.test/",
                        "javascript:alert(1)"};
  for (const char* location : none) EXPECT_FALSE(ndhost::RedirectHost(location, "127.0.0.1")) << location;
}

// The host asked and the one redirected to compare in one form: a final
// dot, case or an address written otherwise is the same host.
TEST(RedirectHost, ComparesBothSidesInOneForm) {
  const std::pair<const char*, const char*> same[] = {
      {"srv.example.", "https://srv.example/x"}, {"SRV.Example", "http://srv.example./"},
      {"127.0.0.1", "http://2130706433/"},         {"xn--bcher-kva.example", "http://B\xc3\xbc" "cher.example/"}};
  for (const auto& [asked, location] : same) {
    const auto grade = ndhost::GradeAttempt(
        Http(asked, "93.184.216.34", true, std::string("HTTP/1.1 302 Found\r\nLocation: ") + location + "\r\n\r\n"),
        true);
    EXPECT_EQ(grade.level, Connectivity::kFull) << asked << " -> " << location;
  }
}

TEST(PublicAddress, RefusesEveryReservedRangeAtItsEdges) {
  const char* notPublic[] = {"0.0.0.0",      "10.1.2.3",      "100.64.0.1",    "100.127.255.254", "127.0.0.1",
                             "169.254.1.1",  "172.16.0.1",    "172.31.255.255", "192.0.0.8",      "192.0.2.1",
                             "192.88.99.1",  "192.168.1.1",   "198.18.0.1",    "198.19.255.255",  "198.51.100.7",
                             "203.0.113.80", "224.0.0.1",     "255.255.255.255", "not an address", "1.2.3",
                             "1.2.3.256",    "1.2.3.4.5"};
  for (const char* address : notPublic) EXPECT_FALSE(ndhost::IsPublicAddress(address)) << address;
  const char* publicOnes[] = {"1.1.1.1", "100.63.255.255", "100.128.0.0", "172.15.255.255", "172.32.0.0",
                              "192.0.3.1", "198.20.0.0", "203.0.114.1", "93.184.216.34"};
  for (const char* address : publicOnes) EXPECT_TRUE(ndhost::IsPublicAddress(address)) << address;
}

// Attempts other than a sent request: the probe that ran is the evidence,
// and a default server's name at a reserved address shows interception
// whatever answered there.
TEST(AttemptGrade, ProbesWithoutARequestNoReplyAndReservedAddresses) {
  ProbeAttempt connect{kHost};
  connect.address = "10.0.0.1";
  connect.result = ProbeResult::kAnswered;
  connect.probe = connect.answeredBy = ProbeKind::kConnect;
  EXPECT_EQ(ndhost::GradeAttempt(connect, false).level, Connectivity::kFull);
  const auto reserved = ndhost::GradeAttempt(connect, true);
  EXPECT_EQ(reserved.level, Connectivity::kPortal);
  EXPECT_EQ(reserved.sign, PortalSign::kReservedAddress);
  EXPECT_EQ(reserved.portal, "10.0.0.1");

  ProbeAttempt refused = connect;
  refused.result = ProbeResult::kRefused;
  refused.answeredBy = ProbeKind::kNone;
  EXPECT_EQ(ndhost::GradeAttempt(refused, false).level, Connectivity::kLocal);
  // Nothing answers for the name there: no portal stands in for it.
  EXPECT_EQ(ndhost::GradeAttempt(refused, true).level, Connectivity::kLocal);
  EXPECT_EQ(ndhost::GradeAttempt(refused, true).sign, PortalSign::kNone);

  EXPECT_EQ(ndhost::GradeAttempt(Http(kHost, "93.184.216.34", false), true).level, Connectivity::kLimited);

  ProbeAttempt proxy = Http("10.0.0.8", "10.0.0.8", true, "HTTP/1.0 403 Forbidden\r\n\r\n");
  proxy.viaProxy = true;
  EXPECT_EQ(ndhost::GradeAttempt(proxy, true).level, Connectivity::kFull);  // a proxy is no default server
}

TEST(Judge, TakesTheHighestAttemptAndNoneWithoutANetwork) {
  ndhost::ProbeFacts facts;
  facts.networkSeen = facts.networkFound = facts.sweepStarted = true;
  EXPECT_EQ(ndhost::Judge(facts, false).level, Connectivity::kLocal);
  EXPECT_EQ(ndhost::Judge(facts, false).evidence, -1);

  ProbeAttempt refused{"a.test"};
  refused.result = ProbeResult::kRefused;
  facts.attempts = {refused, Http("b.test", "93.184.216.34", false),
                    Http("c.test", "93.184.216.35", true, "HTTP/1.1 200 OK\r\n\r\n"),
                    Http("d.test", "93.184.216.36", true, "HTTP/1.1 404 Not Found\r\n\r\n")};
  const ndhost::Judgement judgement = ndhost::Judge(facts, true);
  EXPECT_EQ(judgement.level, Connectivity::kFull);
  EXPECT_EQ(judgement.evidence, 2);  // the first at the highest level

  facts.attempts.resize(2);
  EXPECT_EQ(ndhost::Judge(facts, true).level, Connectivity::kLimited);
  EXPECT_EQ(ndhost::Judge(facts, true).evidence, 1);

  facts.networkFound = false;
  EXPECT_EQ(ndhost::Judge(facts, true).level, Connectivity::kNone);
  facts.networkFound = true;
  facts.sweepStarted = false;  // neither LAN nor a connected dial-up link
  EXPECT_EQ(ndhost::Judge(facts, true).level, Connectivity::kNone);
}

// What is shown of each attempt is read from the one judgement: its grades
// are every attempt's own, in order, whatever the call's level (none too:
// the attempts are still shown), and its evidence's grade is among them.
TEST(Judge, KeepsEveryAttemptsGradeWithTheFacts) {
  ndhost::ProbeFacts facts;
  facts.networkSeen = facts.networkFound = facts.sweepStarted = true;
  facts.attempts = {Http("a.test", "10.0.0.1", true, "HTTP/1.1 200 OK\r\n\r\n"),
                    Http("b.test", "93.184.216.34", true, "HTTP/1.1 302 Found\r\nLocation: http://portal.test/\r\n\r\n"),
                    Http("c.test", "93.184.216.35", false)};
  for (const bool sweepStarted : {true, false}) {
    facts.sweepStarted = sweepStarted;
    const ndhost::JudgedFacts judged(facts, true);
    ASSERT_EQ(judged.judgement().grades.size(), facts.attempts.size());
    for (size_t i = 0; i < facts.attempts.size(); ++i) {
      const ndhost::AttemptGrade alone = ndhost::GradeAttempt(facts.attempts[i], true);
      EXPECT_EQ(judged.grade(i).level, alone.level) << i;
      EXPECT_EQ(judged.grade(i).sign, alone.sign) << i;
      EXPECT_EQ(judged.grade(i).portal, alone.portal) << i;
    }
    EXPECT_EQ(judged.level(), sweepStarted ? Connectivity::kPortal : Connectivity::kNone);
    EXPECT_EQ(judged.judgement().grade().portal, sweepStarted ? "10.0.0.1" : "");
  }
  EXPECT_EQ(ndhost::JudgedFacts().level(), Connectivity::kNone);
}

TEST(ConnectivityName, ReadsBackEveryLevel) {
  for (Connectivity level : {Connectivity::kNone, Connectivity::kLocal, Connectivity::kLimited,
                             Connectivity::kPortal, Connectivity::kFull}) {
    EXPECT_EQ(ndhost::ParseConnectivity(ndhost::ConnectivityName(level)), level);
  }
  EXPECT_FALSE(ndhost::ParseConnectivity("Full").has_value());
}

}  // namespace

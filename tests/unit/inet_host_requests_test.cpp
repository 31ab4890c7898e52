// The sweep's three requests to the host (server URLs, the proxy of a URL,
// the probe flags), answered by the host stand-in's policy, with the module
// linked into the test and one NetDetect object as the owner that asks.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/trace_text.h"

#include <hostapi/errors.h>
#include <hostapi/netdetect.h>

#include <host/host.h>
#include <host/policy.h>

#include "hosttypes/records.h"
#include "inet/host_requests.h"
#include "plugin/entry_point.h"
#include "plugin/netdetect_object.h"

namespace {

constexpr hostapi::tERROR kRefused = hostapi::tERROR(0x80001234);

class HostRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    host.Attach(&NetDetectEntryPoint);
    ASSERT_EQ(host.CallEntry(hostapi::kReasonLoad).returned, 1);
    object = host.CreateObject().object;
    ASSERT_NE(object, nullptr);
    owner = &static_cast<NetDetect*>(object)->header;
  }

  void TearDown() override {
    EXPECT_EQ(host.CloseObject(object), 0);
    host.Unload();
    EXPECT_EQ(host.heap().Stats().blocksOutstanding, 0u);
    EXPECT_EQ(host.heap().Stats().invalidReleases, 0u);
    EXPECT_EQ(host.recordStats().liveHostRecords, 0u);
    EXPECT_EQ(host.recordStats().lentRecords, 0u);
    EXPECT_EQ(host.recordStats().invalidReleases, 0u);
  }

  std::string Read(const cHostString& string) const { return host.ReadString(*string.Raw()); }

  ndhost::Host host;
  ndhost::PolicyAnswerer policy{host};
  void* object = nullptr;
  tOwner* owner = nullptr;
  ::HostRequests requests{owner};  // the module's class, not this fixture
};

TEST_F(HostRequests, ServerUrlsArriveInTheHostsOrderAndAFailedRequestLeavesTheListEmpty) {
  const std::vector<std::string> urls = {"http://b.example/", "ftp://a.example/x",
                                         "http://c.example:8080/"};
  policy.Set({.urls = urls});
  std::vector<std::string> list = {"left over"};
  requests.GetInetServerUrls(list);
  EXPECT_EQ(list, urls);

  policy.Set({.urls = urls, .failUrls = kRefused});
  requests.GetInetServerUrls(list);
  EXPECT_TRUE(list.empty()) << "entries of the earlier answer stayed";
  EXPECT_EQ(policy.Stats().urlRequests, 2);
}

// A reply whose size words do not fit its array: the host lists two URLs and
// then a handler of its own rewrites the vector's words as a faulty host
// would. The module must read none of it, trace it, and still give back the
// array and the strings that are there.
struct MalformedUrlsCase {
  const char* name;
  bool dropArray;  // the array pointer cleared (the strings freed first)
  hostapi::tDWORD usedBytes;
  hostapi::tDWORD allocatedBytes;  // 0: as the host made it
};

class MalformedUrls : public HostRequests, public ::testing::WithParamInterface<MalformedUrlsCase> {};

constexpr hostapi::tDWORD kEntry = sizeof(hostapi::tHostString);

TEST_P(MalformedUrls, IsAnEmptyListWithAnErrorTraceAndNothingReadPastTheArray) {
  const MalformedUrlsCase& c = GetParam();
  policy.Set({.urls = {"http://a.example/", "http://b.example/"}});
  const auto rewrite = host.messages().Add([&](const ndhost::Message& message) {
    if (message.msgId != hostapi::pm_GET_INET_SERVER_URLS) return hostapi::tERROR(0);
    auto& urls = static_cast<hostapi::tInetServerUrlsRequest*>(message.buffer)->urls;
    if (c.dropArray) {
      for (hostapi::tDWORD i = 0; i < urls.usedBytes / kEntry; ++i) host.heap().Free(urls.items[i].text);
      host.heap().Free(urls.items);
      urls.items = nullptr;
    }
    urls.usedBytes = c.usedBytes;
    if (c.allocatedBytes != 0) urls.allocatedBytes = c.allocatedBytes;
    return hostapi::tERROR(0);
  });
  host.traces().Clear();
  std::vector<std::string> list = {"left over"};
  requests.GetInetServerUrls(list);
  host.messages().Remove(rewrite);
  EXPECT_TRUE(list.empty());
  ASSERT_EQ(host.traces().Records().size(), 1u);
  EXPECT_EQ(host.traces().Records().at(0).level, ndtest::trace::kUrlsMalformed.level);
  EXPECT_EQ(host.traces().Texts().at(0).rfind(ndtest::TraceHead(ndtest::trace::kUrlsMalformed), 0), 0u);
}

const MalformedUrlsCase kMalformedUrlsCases[] = {
    {"MoreUsedThanAllocated", false, 3 * kEntry, 2 * kEntry},
    {"UsedWordAllOnes", false, 0xFFFFFFFF, 0},
    {"UsedNotWholeEntries", false, 2 * kEntry + 1, 0},
    {"EntriesWithoutArray", true, 2 * kEntry, 2 * kEntry},
};

INSTANTIATE_TEST_SUITE_P(Cases, MalformedUrls, ::testing::ValuesIn(kMalformedUrlsCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ProxyCase {
  const char* name;
  ndhost::Policy policy;
  bool named;
  const char* host;
  uint16_t port;
};

class ProxyRequest : public HostRequests, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyRequest, AnswersTrueOnlyForANamedProxyWithAHostName) {
  const ProxyCase& c = GetParam();
  policy.Set(c.policy);
  {
    cProxyAddress proxy;
    EXPECT_EQ(requests.GetProxyAddress("http://server.example/", proxy), c.named);
    EXPECT_EQ(Read(proxy.m_strHost), c.host);
    EXPECT_EQ(proxy.m_nPort, c.port);
  }  // the lent record outlived the request: TearDown finds no invalid release
  EXPECT_EQ(policy.Stats().proxyRequests, 1);
  EXPECT_EQ(policy.Stats().lastProxyUrl, "http://server.example/");
}

const ProxyCase kProxyCases[] = {
    {"ListedForTheUrl",
     {.proxyByUrl = {{"http://server.example/", {"proxy.example", 3128}}},
      .anyProxy = ndhost::ProxyAddress{"other.example", 1}},
     true, "proxy.example", 3128},
    {"AnyUrl", {.anyProxy = ndhost::ProxyAddress{"any.example", 80}}, true, "any.example", 80},
    {"NoneNamed", {}, false, "", 0},
    {"EmptyHostName", {.anyProxy = ndhost::ProxyAddress{"", 8080}}, false, "", 8080},
    {"RequestFails",
     {.anyProxy = ndhost::ProxyAddress{"proxy.example", 3128}, .failProxy = kRefused},
     false, "", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProxyRequest, ::testing::ValuesIn(kProxyCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FlagsCase {
  const char* name;
  ndhost::Policy policy;
  hostapi::tDWORD answer;
  std::string trace;
};

class FlagsRequest : public HostRequests, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(FlagsRequest, AnswersTheHostsWordOrTcpConnectAfterAFailureAndTracesTheReply) {
  const FlagsCase& c = GetParam();
  policy.Set(c.policy);
  host.traces().Clear();
  EXPECT_EQ(requests.GetPingServerFlags(), c.answer);
  EXPECT_EQ(host.traces().Texts(), std::vector<std::string>{c.trace});
  EXPECT_EQ(host.traces().Records().at(0).level, ndtest::trace::kPingFlagsReply.level);
}

const FlagsCase kFlagsCases[] = {
    {"IcmpAndHttp", {.probeFlags = 5}, 5,
     ndtest::TraceText(ndtest::trace::kPingFlagsReply, hostapi::errOK, 0x5u)},
    {"NoBitAtAll", {.probeFlags = 0}, 0,
     ndtest::TraceText(ndtest::trace::kPingFlagsReply, hostapi::errOK, 0x0u)},
    {"TheNotFetchedMarker", {.probeFlags = 0x8000}, 0x8000,
     ndtest::TraceText(ndtest::trace::kPingFlagsReply, hostapi::errOK, 0x8000u)},
    {"RequestFails", {.probeFlags = 5, .failFlags = kRefused}, hostapi::pfConnect,
     ndtest::TraceText(ndtest::trace::kPingFlagsReply, kRefused, 0u)},
};

INSTANTIATE_TEST_SUITE_P(Cases, FlagsRequest, ::testing::ValuesIn(kFlagsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

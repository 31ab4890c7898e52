// The host stand-in's policy as the answerer of the module's requests, driven
// with records the host itself creates, as any sender's would be.
#include <malloc.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/errors.h>
#include <hostapi/netdetect.h>
#include <hostapi/records.h>

#include <host/host.h>
#include <host/policy.h>

namespace {

using hostapi::tDWORD;

// Googletest builds a new fixture object for each test, so host, policy and request counts start
// fresh every time and no test sees another's settings.
class HostPolicy : public ::testing::Test {
 protected:
  // Runs after the test body while host is still alive. A test has to destroy every record it
  // creates, or these counts are not zero; the heap check also catches strings left behind by a
  // destroyed record.
  void TearDown() override {
    EXPECT_EQ(host.recordStats().liveHostRecords, 0u);
    EXPECT_EQ(host.heap().Stats().blocksOutstanding, 0u);
  }

  // The default size is the marker that goes with a record buffer. A request answered with a plain
  // word passes a pointer to its byte size instead.
  hostapi::tERROR Send(tDWORD msgId, void* buffer, tDWORD* size = hostapi::RecordSizeMarker()) {
    return host.messages().Send({hostapi::NetDetectMsgClass, msgId, nullptr, nullptr, buffer, size});
  }

  // The cast is unchecked, so Record must be the type that serId stands for. A failed creation is
  // only recorded by EXPECT_EQ, and the caller then gets a null pointer.
  template <typename Record>
  Record* Create(tDWORD serId) {
    void* record = nullptr;
    EXPECT_EQ(host.CreateRecord(serId, &record), 0);
    return static_cast<Record*>(record);
  }

  // Declared before policy, which is constructed from it; members are destroyed in reverse order,
  // so policy goes first.
  ndhost::Host host;
  ndhost::PolicyAnswerer policy{host};
};

TEST_F(HostPolicy, CreatesTheProxyRecordOfARequestThatHoldsNoneAndTheRequestOwnsIt) {
  policy.Set({.proxyByUrl = {{"http://a/", {"proxy.a", 8080}}}});
  auto* request = Create<hostapi::tProxyAddressRequest>(hostapi::SER_PROXY_ADDRESS_REQUEST);
  ASSERT_EQ(host.AssignString(request->url, "http://a/"), 0);
  ASSERT_EQ(Send(hostapi::pm_GET_PROXY_ADDRESS, request), 0);
  ASSERT_NE(request->proxy, nullptr);
  EXPECT_EQ(host.ReadString(request->proxy->host), "proxy.a");
  EXPECT_EQ(request->proxy->port, 8080);
  // One is the request, the other the proxy record added while answering it.
  EXPECT_EQ(host.recordStats().liveHostRecords, 2u);
  EXPECT_EQ(host.DestroyRecord(request), 0);  // and with it its proxy record

  // No proxy for another URL: a request without a record gets none.
  request = Create<hostapi::tProxyAddressRequest>(hostapi::SER_PROXY_ADDRESS_REQUEST);
  ASSERT_EQ(host.AssignString(request->url, "http://b/"), 0);
  EXPECT_EQ(Send(hostapi::pm_GET_PROXY_ADDRESS, request), 0);
  EXPECT_EQ(request->proxy, nullptr);
  EXPECT_EQ(host.DestroyRecord(request), 0);
  // The request that got no proxy is counted too, and its URL replaces the earlier one.
  EXPECT_EQ(policy.Stats().proxyRequests, 2);
  EXPECT_EQ(policy.Stats().lastProxyUrl, "http://b/");
}

// watch asks for a proxy in every sweep, for as long as it runs.
TEST_F(HostPolicy, AnsweringKeepsNothingPerRequest) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator is not the C library's";
#endif
  // 7 + 200 + 1 = 208 characters, so 10000 kept copies would take about 2,080,000 bytes against
  // the 65,536 allowed below.
  const std::string url = "http://" + std::string(200, 'a') + "/";
  // ASSERT_EQ returns from the lambda only, so the loops go on after a failed round.
  auto ask = [&] {
    auto* request = Create<hostapi::tProxyAddressRequest>(hostapi::SER_PROXY_ADDRESS_REQUEST);
    ASSERT_EQ(host.AssignString(request->url, url), 0);
    ASSERT_EQ(Send(hostapi::pm_GET_PROXY_ADDRESS, request), 0);
    ASSERT_EQ(host.DestroyRecord(request), 0);
  };
  // These rounds let one-time allocations happen before the baseline is read.
  for (int i = 0; i < 100; ++i) ask();
  const size_t settled = mallinfo2().uordblks;
  for (int i = 0; i < 10000; ++i) ask();
  // 2 MB of URLs if each were kept; a few blocks of slack.
  EXPECT_LT(mallinfo2().uordblks, settled + 64 * 1024);
  EXPECT_EQ(policy.Stats().proxyRequests, 10100);
}

TEST_F(HostPolicy, NoProxyEmptiesTheHostNameOfALentRecord) {
  auto* request = Create<hostapi::tProxyAddressRequest>(hostapi::SER_PROXY_ADDRESS_REQUEST);
  // The request takes over this record: destroying the request alone must release both, or
  // TearDown finds one live.
  request->proxy = Create<hostapi::tProxyAddress>(hostapi::SER_PROXY_ADDRESS);
  ASSERT_EQ(host.AssignString(request->proxy->host, "stale.proxy"), 0);
  // The policy is left at its default, which names no proxy. The old name has to be cleared, since
  // the sender would otherwise read it as the answer.
  EXPECT_EQ(Send(hostapi::pm_GET_PROXY_ADDRESS, request), 0);
  EXPECT_EQ(host.ReadString(request->proxy->host), "");
  EXPECT_EQ(host.DestroyRecord(request), 0);
}

TEST_F(HostPolicy, RefusesBuffersThatAreNotTheRequestsRecordOrWord) {
  // A live host record of the wrong type, so the refusal has to come from its type and not from a
  // bad pointer.
  auto* proxy = Create<hostapi::tProxyAddress>(hostapi::SER_PROXY_ADDRESS);
  EXPECT_EQ(Send(hostapi::pm_GET_INET_SERVER_URLS, proxy), hostapi::errPARAMETER_INVALID);
  EXPECT_EQ(Send(hostapi::pm_GET_PROXY_ADDRESS, proxy), hostapi::errPARAMETER_INVALID);
  EXPECT_EQ(host.DestroyRecord(proxy), 0);

  // The 7 shows whether a refused request wrote to the buffer. Both a size of 2 and the record
  // marker are refused; only the word's real size, 4, is accepted.
  tDWORD flags = 7;
  tDWORD size = 2;
  EXPECT_EQ(Send(hostapi::pm_GET_PING_SERVER_FLAGS, &flags, &size), hostapi::errPARAMETER_INVALID);
  EXPECT_EQ(Send(hostapi::pm_GET_PING_SERVER_FLAGS, &flags), hostapi::errPARAMETER_INVALID);
  EXPECT_EQ(flags, 7u);
  size = 4;
  EXPECT_EQ(Send(hostapi::pm_GET_PING_SERVER_FLAGS, &flags, &size), 0);
  EXPECT_EQ(flags, hostapi::pfConnect | hostapi::pfHttp);  // the default policy
}

TEST_F(HostPolicy, FailsEachRequestWithItsCodeAndAnswersOtherMessagesWithZero) {
  // The three codes differ, 0x80004321, 0x80004320 and 0x8000431F, so a code returned for the
  // wrong request shows up.
  constexpr hostapi::tERROR kCode = hostapi::tERROR(0x80004321);
  // A URL and a proxy are configured along with the failures, so the empty results below prove
  // that a failure code wins over an available answer.
  policy.Set({.urls = {"http://a/"}, .anyProxy = ndhost::ProxyAddress{"p", 1},
              .failUrls = kCode, .failProxy = kCode - 1, .failFlags = kCode - 2});
  auto* urls = Create<hostapi::tInetServerUrlsRequest>(hostapi::SER_INET_SERVER_URLS_REQUEST);
  EXPECT_EQ(Send(hostapi::pm_GET_INET_SERVER_URLS, urls), kCode);
  EXPECT_TRUE(host.ReadUrls(urls->urls).empty());
  EXPECT_EQ(host.DestroyRecord(urls), 0);

  auto* request = Create<hostapi::tProxyAddressRequest>(hostapi::SER_PROXY_ADDRESS_REQUEST);
  EXPECT_EQ(Send(hostapi::pm_GET_PROXY_ADDRESS, request), kCode - 1);
  EXPECT_EQ(request->proxy, nullptr);
  EXPECT_EQ(host.DestroyRecord(request), 0);

  tDWORD flags = 0;
  tDWORD size = 4;
  EXPECT_EQ(Send(hostapi::pm_GET_PING_SERVER_FLAGS, &flags, &size), kCode - 2);
  EXPECT_EQ(flags, 0u);

  EXPECT_EQ(Send(hostapi::pm_INTERNET_AVAILABLE, nullptr, nullptr), 0);
  // The message id is a known one but the class is not. The flags request count staying at 1 shows
  // that the class is checked as well.
  EXPECT_EQ(host.messages().Send({0x12345678, hostapi::pm_GET_PING_SERVER_FLAGS, nullptr, nullptr,
                                  &flags, &size}),
            0);
  // Requests that were failed on purpose still count.
  const ndhost::PolicyStats stats = policy.Stats();
  EXPECT_EQ(stats.urlRequests, 1);
  EXPECT_EQ(stats.proxyRequests, 1);
  EXPECT_EQ(stats.flagRequests, 1);
}

}  // namespace

// The host's policy for the module's three requests: which servers to probe,
// which proxy to go through for a URL, and which kinds of probe to use.
//
// Threading: the module asks from DetectionThread and from client threads at
// once; Set and the answers may run concurrently (the policy is copied under
// a lock). Ownership: installed into a Host's MessageBus as its answerer.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <hostapi/errors.h>
#include <hostapi/netdetect.h>

namespace ndhost {

class Host;
struct Message;

struct ProxyAddress {
  std::string host;
  uint16_t port = 0;
};

struct Policy {
  // pm_GET_INET_SERVER_URLS: the list, in this order.
  std::vector<std::string> urls;
  // pm_GET_PROXY_ADDRESS: the proxy of a URL; a URL that is not listed gets
  // anyProxy when set, else no proxy (an empty host name).
  std::map<std::string, ProxyAddress> proxyByUrl;
  std::optional<ProxyAddress> anyProxy;
  // pm_GET_PING_SERVER_FLAGS: the probe flags.
  hostapi::tDWORD probeFlags = hostapi::pfConnect | hostapi::pfHttp;
  // Each request can be made to fail with a code instead.
  std::optional<hostapi::tERROR> failUrls;
  std::optional<hostapi::tERROR> failProxy;
  std::optional<hostapi::tERROR> failFlags;
};

// Counts of the requests answered, so tests can tell what the module asked.
// Of constant size: a command that answers for days keeps nothing per request.
struct PolicyStats {
  int urlRequests = 0;
  int proxyRequests = 0;
  int flagRequests = 0;
  std::string lastProxyUrl;  // m_strUrl of the last proxy request
};

class PolicyAnswerer {
 public:
  // Installs itself as the answerer of `host`'s messages; the host must
  // outlive it only while the module can still send requests.
  explicit PolicyAnswerer(Host& host, Policy policy = {});
  ~PolicyAnswerer();
  PolicyAnswerer(const PolicyAnswerer&) = delete;
  PolicyAnswerer& operator=(const PolicyAnswerer&) = delete;

  void Set(Policy policy);
  PolicyStats Stats() const;

  // While it lives, the module's requests for server URLs made on the
  // constructing thread are answered with `urls` instead of the policy's
  // list (proxy and probe answers stay the policy's): one call of the
  // module, on that thread, given servers of its own. Lives on that thread,
  // inside the answerer's life; one at a time per thread.
  class ThreadUrls {
   public:
    ThreadUrls(const PolicyAnswerer& answerer, std::vector<std::string> urls);
    ~ThreadUrls();
    ThreadUrls(const ThreadUrls&) = delete;
    ThreadUrls& operator=(const ThreadUrls&) = delete;

   private:
    friend class PolicyAnswerer;
    const PolicyAnswerer& m_Answerer;
    const std::vector<std::string> m_Urls;
  };

 private:
  hostapi::tERROR Answer(const Message& message);
  // Counts a request in `counter` and answers what `read` takes of the
  // policy, both under the lock (the host work is done outside it).
  template <typename Read>
  auto CountAndRead(int PolicyStats::*counter, Read read);

  Host& m_Host;
  mutable std::mutex m_Mutex;
  Policy m_Policy;
  PolicyStats m_Stats;
};

}  // namespace ndhost

#include "host/policy.h"

#include <utility>

#include <hostapi/records.h>

#include "host/host.h"

namespace ndhost {

using hostapi::tDWORD;
using hostapi::tERROR;

namespace {

// The ThreadUrls of the calling thread, if any.
thread_local const PolicyAnswerer::ThreadUrls* t_pThreadUrls = nullptr;

// A record request names its buffer by the size marker; the record's own
// table says which record it is.
template <typename Record>
Record* RecordOf(const Message& message, tDWORD serId) {
  if (!message.isRecord() || message.buffer == nullptr) return nullptr;
  auto getSerId = hostapi::Slot<hostapi::tSerGetSerId>(message.buffer, hostapi::kSerGetSerId);
  if (getSerId(message.buffer) != serId) return nullptr;
  return static_cast<Record*>(message.buffer);
}

// What a request takes of the policy: its answer, or the failure the policy
// sets for it.
template <typename Answer>
struct PolicyRead {
  Answer answer;
  std::optional<tERROR> fail;
};

// Writes the proxy into the record the request points to. A request without
// one gets a record created here; the request then owns it and destroys it.
// No proxy: the host name is left (or made) empty, and the answer is success.
tERROR AnswerProxy(Host& host, hostapi::tProxyAddressRequest& request,
                   const std::optional<ProxyAddress>& proxy) {
  if (!proxy) {
    return request.proxy != nullptr ? host.AssignString(request.proxy->host, "") : hostapi::errOK;
  }
  if (request.proxy == nullptr) {
    void* created = nullptr;
    tERROR code = host.CreateRecord(hostapi::SER_PROXY_ADDRESS, &created);
    if (hostapi::Failed(code)) return code;
    request.proxy = static_cast<hostapi::tProxyAddress*>(created);
  }
  tERROR code = host.AssignString(request.proxy->host, proxy->host);
  if (hostapi::Failed(code)) return code;
  request.proxy->port = proxy->port;
  return hostapi::errOK;
}

}  // namespace

PolicyAnswerer::PolicyAnswerer(Host& host, Policy policy)
    : m_Host(host), m_Policy(std::move(policy)) {
  m_Host.messages().SetAnswerer([this](const Message& message) { return Answer(message); });
}

PolicyAnswerer::~PolicyAnswerer() { m_Host.messages().SetAnswerer(nullptr); }

void PolicyAnswerer::Set(Policy policy) {
  std::lock_guard lock(m_Mutex);
  m_Policy = std::move(policy);
}

PolicyAnswerer::ThreadUrls::ThreadUrls(const PolicyAnswerer& answerer, std::vector<std::string> urls)
    : m_Answerer(answerer), m_Urls(std::move(urls)) {
  t_pThreadUrls = this;
}

PolicyAnswerer::ThreadUrls::~ThreadUrls() { t_pThreadUrls = nullptr; }

PolicyStats PolicyAnswerer::Stats() const {
  std::lock_guard lock(m_Mutex);
  return m_Stats;
}

template <typename Read>
auto PolicyAnswerer::CountAndRead(int PolicyStats::*counter, Read read) {
  std::lock_guard lock(m_Mutex);
  ++(m_Stats.*counter);
  return read(m_Policy);
}

// Runs on the module's sending thread. The policy is copied under the lock and
// the host work (strings, records) done outside it.
tERROR PolicyAnswerer::Answer(const Message& message) {
  if (message.msgClass != hostapi::NetDetectMsgClass) return hostapi::errOK;
  switch (message.msgId) {
    case hostapi::pm_GET_INET_SERVER_URLS: {
      auto* request =
          RecordOf<hostapi::tInetServerUrlsRequest>(message, hostapi::SER_INET_SERVER_URLS_REQUEST);
      if (request == nullptr) return hostapi::errPARAMETER_INVALID;
      const auto read = CountAndRead(&PolicyStats::urlRequests, [this](const Policy& policy) {
        const bool own = t_pThreadUrls != nullptr && &t_pThreadUrls->m_Answerer == this;
        return PolicyRead<std::vector<std::string>>{own ? t_pThreadUrls->m_Urls : policy.urls, policy.failUrls};
      });
      if (read.fail) return *read.fail;
      return m_Host.AssignUrls(request->urls, read.answer);
    }

    case hostapi::pm_GET_PROXY_ADDRESS: {
      auto* request =
          RecordOf<hostapi::tProxyAddressRequest>(message, hostapi::SER_PROXY_ADDRESS_REQUEST);
      if (request == nullptr) return hostapi::errPARAMETER_INVALID;
      const std::string url = m_Host.ReadString(request->url);
      const auto read = CountAndRead(&PolicyStats::proxyRequests, [&](const Policy& policy) {
        m_Stats.lastProxyUrl = url;
        auto listed = policy.proxyByUrl.find(url);
        return PolicyRead<std::optional<ProxyAddress>>{
            listed != policy.proxyByUrl.end() ? std::optional(listed->second) : policy.anyProxy, policy.failProxy};
      });
      if (read.fail) return *read.fail;
      return AnswerProxy(m_Host, *request, read.answer);
    }

    case hostapi::pm_GET_PING_SERVER_FLAGS: {
      auto* flags = static_cast<tDWORD*>(message.buffer);
      if (flags == nullptr || message.size == nullptr || message.isRecord() ||
          *message.size < sizeof(tDWORD)) {
        return hostapi::errPARAMETER_INVALID;
      }
      const auto read = CountAndRead(&PolicyStats::flagRequests, [](const Policy& policy) {
        return PolicyRead<tDWORD>{policy.probeFlags, policy.failFlags};
      });
      if (read.fail) return *read.fail;
      *flags = read.answer;
      *message.size = sizeof(tDWORD);
      return hostapi::errOK;
    }

    default:
      return hostapi::errOK;
  }
}

}  // namespace ndhost

#include "inet/host_requests.h"

#include <hostapi/errors.h>
#include <hostapi/netdetect.h>

#include "hostcalls/module_state.h"
#include "hostcalls/trace.h"
#include "hosttypes/char_buff.h"
#include "hosttypes/records.h"

void HostRequests::GetInetServerUrls(std::vector<std::string>& urls) {
  urls.clear();
  cInetServerUrlsRequest request;
  hostapi::tERROR result = host::SendToOwner(m_Owner, hostapi::pm_GET_INET_SERVER_URLS, &request,
                                             hostapi::RecordSizeMarker());
  if (hostapi::Failed(result)) return;  // silent: an empty list
  // The host's size words are not trusted to fit its block: a reply whose
  // used bytes exceed its allocated bytes, or are no whole number of
  // entries, is no list at all.
  if (!request.m_vecUrls.IsWellFormed()) {
    Trace(m_Owner, hostapi::trace::kUrlsMalformed, static_cast<unsigned>(request.m_vecUrls.m_nUsedBytes),
          static_cast<unsigned>(request.m_vecUrls.m_nAllocatedBytes));
    return;
  }
  urls.reserve(request.m_vecUrls.Count());
  for (hostapi::tDWORD i = 0; i < request.m_vecUrls.Count(); ++i) {
    cCharBuff<256> text = request.m_vecUrls[i].ToCharBuff(hostapi::kCodePageHost8Bit);
    urls.emplace_back(text.Text());  // the text up to its first zero byte
  }
  // The request's destruction destroys m_vecUrls.
}

bool HostRequests::GetProxyAddress(const std::string& url, cProxyAddress& proxy) {
  cProxyAddressRequest request;
  // Lend the caller's record: the reference makes the request's own
  // DestroySerializable leave it to its owner.
  if (ser::IsBasedOn(&proxy, hostapi::SER_PROXY_ADDRESS)) {
    host::AddRefSerializable(RootObject(), &proxy);
    request.m_pProxy = &proxy;
  }
  if (hostapi::tBufferToString toString = GetBufferToString()) {
    toString(request.m_strUrl.Raw(), 0, hostapi::kWholeString, url.c_str(), 0,
             hostapi::kCodePageHost8Bit);
  }
  hostapi::tERROR result = host::SendToOwner(m_Owner, hostapi::pm_GET_PROXY_ADDRESS, &request,
                                             hostapi::RecordSizeMarker());
  // On both paths the request keeps the lent record until its destruction,
  // whose DestroySerializable gives back the reference taken above and leaves
  // the record to its owner. (Clearing m_pProxy after a success would leave
  // that reference with the host for ever, naming a record that dies with
  // the caller.)
  if (hostapi::Failed(result)) return false;
  return proxy.m_strHost.Length() > 0;
}

hostapi::tDWORD HostRequests::GetPingServerFlags() {
  hostapi::tDWORD flags = 0;
  hostapi::tDWORD size = sizeof(flags);
  hostapi::tERROR result =
      host::SendToOwner(m_Owner, hostapi::pm_GET_PING_SERVER_FLAGS, &flags, &size);
  Trace(m_Owner, hostapi::trace::kPingFlagsReply, result, flags);
  return hostapi::Failed(result) ? hostapi::pfConnect : flags;
}

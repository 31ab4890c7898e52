// Requests to the host: the server URLs, the proxy of a URL, the probe flags.
// Each builds its request, sends it through the owner's system interface and
// destroys it in one call; the host answers synchronously. They run on
// whichever thread runs the sweep, and use only their own records.
#include <hostapi/errors.h>
#include <hostapi/netdetect.h>

#include "detect/detector.h"
#include "hosttypes/char_buff.h"
#include "hosttypes/records.h"
#include "hostcalls/host_calls.h"
#include "hostcalls/module_state.h"
#include "plugin/netdetect_object.h"
#include "hostcalls/trace.h"

namespace {

// A request needs the owner's system interface. Once the owner has closed the
// object from a message handler on DetectionThread (Detector::Close) there is
// none: the request then fails as one the host refused.
hostapi::tERROR Request(NetDetect* owner, hostapi::tDWORD msgId, void* buffer,
                        hostapi::tDWORD* size) {
  if (owner == nullptr) return hostapi::errPARAMETER_INVALID;
  return host::SendMsg(owner->Sys(), hostapi::NetDetectMsgClass, msgId, buffer, size);
}

}  // namespace

void Detector::GetInetServerUrls(std::vector<std::string>& urls) {
  urls.clear();
  cInetServerUrlsRequest request;
  hostapi::tERROR result = Request(m_Owner, hostapi::pm_GET_INET_SERVER_URLS, &request,
                                   hostapi::RecordSizeMarker());
  if (hostapi::Failed(result)) return;  // silent: an empty list
  // The host's size words are not trusted to fit its block: a reply whose
  // used bytes exceed its allocated bytes, or are no whole number of
  // entries, is no list at all.
  if (!request.m_vecUrls.IsWellFormed()) {
    Trace(m_Owner, kTraceError,
          "ndet\tpm_GET_INET_SERVER_URLS reply is malformed (used %u, allocated %u bytes): no servers",
          static_cast<unsigned>(request.m_vecUrls.m_nUsedBytes),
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

bool Detector::GetProxyAddress(const std::string& url, cProxyAddress& proxy) {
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
  hostapi::tERROR result =
      Request(m_Owner, hostapi::pm_GET_PROXY_ADDRESS, &request, hostapi::RecordSizeMarker());
  // On both paths the request keeps the lent record until its destruction,
  // whose DestroySerializable gives back the reference taken above and leaves
  // the record to its owner. (Clearing m_pProxy after a success would leave
  // that reference with the host for ever, naming a record that dies with
  // the caller.)
  if (hostapi::Failed(result)) return false;
  return proxy.m_strHost.Length() > 0;
}

hostapi::tDWORD Detector::GetPingServerFlags() {
  hostapi::tDWORD flags = 0;
  hostapi::tDWORD size = sizeof(flags);
  hostapi::tERROR result = Request(m_Owner, hostapi::pm_GET_PING_SERVER_FLAGS, &flags, &size);
  Trace(m_Owner, kTraceDetail, "ndet\tpm_GET_PING_SERVER_FLAGS reply - err: %terr, flags: %x",
        result, flags);
  return hostapi::Failed(result) ? hostapi::pfConnect : flags;
}

#include "hosttypes/records.h"

#include "hostcalls/host_calls.h"
#include "hostcalls/module_state.h"

cProxyAddress::cProxyAddress() : cSerializable(SerializableTable<cProxyAddress>::Get()) {}

void cProxyAddress::CopyFields(const cProxyAddress& source) {
  m_strHost.AssignSub(source.m_strHost, 0, hostapi::kWholeString);
  m_nPort = source.m_nPort;
}

cProxyAddressRequest::cProxyAddressRequest()
    : cSerializable(SerializableTable<cProxyAddressRequest>::Get()) {}

cProxyAddressRequest::~cProxyAddressRequest() { ReleaseProxy(); }

void cProxyAddressRequest::CopyFields(const cProxyAddressRequest& source) {
  m_strUrl.AssignSub(source.m_strUrl, 0, hostapi::kWholeString);
  CopyProxy(source.m_pProxy);
}

// A source proxy of another id, or a proxy record the host cannot create,
// leaves this request's proxy as it was.
void cProxyAddressRequest::CopyProxy(cProxyAddress* source) {
  if (!source) {
    ReleaseProxy();
    return;
  }
  if (!ser::IsBasedOn(source, hostapi::SER_PROXY_ADDRESS)) return;
  if (!m_pProxy) {
    hostapi::tRoot* root = RootObject();
    void* created = nullptr;
    if (!root || hostapi::Failed(host::CreateSerializable(root, hostapi::SER_PROXY_ADDRESS,
                                                          &created)) || !created) {
      return;
    }
    m_pProxy = static_cast<cProxyAddress*>(created);
  }
  ser::CopyFrom(m_pProxy, source, false, false);
}

// Without a root object the record cannot be given back and is only let go.
void cProxyAddressRequest::ReleaseProxy() {
  hostapi::tRoot* root = RootObject();
  if (m_pProxy && root) host::DestroySerializable(root, m_pProxy);
  m_pProxy = nullptr;
}

cInetServerUrlsRequest::cInetServerUrlsRequest()
    : cSerializable(SerializableTable<cInetServerUrlsRequest>::Get()) {}

void cInetServerUrlsRequest::CopyFields(const cInetServerUrlsRequest& source) {
  m_vecUrls.Assign(source.m_vecUrls);
}

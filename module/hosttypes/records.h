// The three records the module exchanges with the host, in the memory format
// both sides read and write (hostapi::tProxyAddress and the others).
//
// A record the module builds lives for one request: it starts with its
// table, m_dwHeader 1, empty strings and vectors and a null proxy, and its
// destruction (non-virtual) gives back what it holds. Records the host
// created are reached through pointers and destroyed by the host.
// Threading: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include <hostapi/abi.h>
#include <hostapi/records.h>

#include "hosttypes/host_string.h"
#include "hosttypes/host_string_vector.h"
#include "hosttypes/serializable.h"

class cProxyAddress : public cSerializable {
 public:
  static constexpr hostapi::tDWORD kSerId = hostapi::SER_PROXY_ADDRESS;

  cProxyAddress();

  cHostString m_strHost;
  // Written by the host's answer or by a copy; 0 in a record the module builds.
  uint16_t m_nPort = 0;
  // The two bytes after m_nPort are the host's: the module never writes them.

 private:
  friend struct SerializableTable<cProxyAddress>;
  void CopyFields(const cProxyAddress& source);
};

// Owns the record in m_pProxy: destroys it with the host when the request is
// destroyed or a copy brings no proxy, and has the host create one when a copy
// brings a proxy and the request holds none. A caller that lends its own
// record adds a reference to it first (AddRefSerializable), so that the
// request's release leaves the record to its owner.
class cProxyAddressRequest : public cSerializable {
 public:
  static constexpr hostapi::tDWORD kSerId = hostapi::SER_PROXY_ADDRESS_REQUEST;

  cProxyAddressRequest();
  ~cProxyAddressRequest();

  cHostString m_strUrl;
  cProxyAddress* m_pProxy = nullptr;

 private:
  friend struct SerializableTable<cProxyAddressRequest>;
  void CopyFields(const cProxyAddressRequest& source);
  void CopyProxy(cProxyAddress* source);
  void ReleaseProxy();
};

class cInetServerUrlsRequest : public cSerializable {
 public:
  static constexpr hostapi::tDWORD kSerId = hostapi::SER_INET_SERVER_URLS_REQUEST;

  cInetServerUrlsRequest();

  cHostStringVector m_vecUrls;

 private:
  friend struct SerializableTable<cInetServerUrlsRequest>;
  void CopyFields(const cInetServerUrlsRequest& source);
};

// The layouts equal the host's. offsetof of a class whose base holds fields
// is conditionally supported; g++ computes it exactly, which is what is
// checked here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(cProxyAddress) == sizeof(hostapi::tProxyAddress));
static_assert(offsetof(cProxyAddress, m_dwHeader) == offsetof(hostapi::tProxyAddress, head.header));
static_assert(offsetof(cProxyAddress, m_strHost) == offsetof(hostapi::tProxyAddress, host));
static_assert(offsetof(cProxyAddress, m_nPort) == offsetof(hostapi::tProxyAddress, port));
static_assert(sizeof(cProxyAddressRequest) == sizeof(hostapi::tProxyAddressRequest));
static_assert(offsetof(cProxyAddressRequest, m_strUrl) ==
              offsetof(hostapi::tProxyAddressRequest, url));
static_assert(offsetof(cProxyAddressRequest, m_pProxy) ==
              offsetof(hostapi::tProxyAddressRequest, proxy));
static_assert(sizeof(cInetServerUrlsRequest) == sizeof(hostapi::tInetServerUrlsRequest));
static_assert(offsetof(cInetServerUrlsRequest, m_vecUrls) ==
              offsetof(hostapi::tInetServerUrlsRequest, urls));

static_assert(sizeof(void*) != 4 || sizeof(cProxyAddress) == 24);
static_assert(sizeof(void*) != 4 || offsetof(cProxyAddress, m_dwHeader) == 4);
static_assert(sizeof(void*) != 4 || offsetof(cProxyAddress, m_strHost) == 8);
static_assert(sizeof(void*) != 4 || offsetof(cProxyAddress, m_nPort) == 20);
static_assert(sizeof(void*) != 4 || sizeof(cProxyAddressRequest) == 24);
static_assert(sizeof(void*) != 4 || offsetof(cProxyAddressRequest, m_strUrl) == 8);
static_assert(sizeof(void*) != 4 || offsetof(cProxyAddressRequest, m_pProxy) == 20);
static_assert(sizeof(void*) != 4 || sizeof(cInetServerUrlsRequest) == 20);
static_assert(sizeof(void*) != 4 || offsetof(cInetServerUrlsRequest, m_vecUrls) == 8);
#pragma GCC diagnostic pop

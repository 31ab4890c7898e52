// Requests to the host: the server URLs, the proxy of a URL, the probe flags.
//
// Each builds its request, sends it through the owner's system interface and
// destroys it in one call; the host answers synchronously. They run on
// whichever thread runs the sweep, and use only their own records.
#pragma once

#include <string>
#include <vector>

#include <hostapi/abi.h>

#include "hostcalls/owner.h"

class cProxyAddress;

class HostRequests {
 public:
  // `owner` is the Detector's owner slot, read at each request: it outlives
  // this object, and is null once the object was closed.
  explicit HostRequests(tOwner* const& owner) : m_Owner(owner) {}

  // The host's server URLs in its order; empty when the request fails or
  // the reply is malformed.
  void GetInetServerUrls(std::vector<std::string>& urls);
  // True when the host names a proxy with a host name for `url`.
  bool GetProxyAddress(const std::string& url, cProxyAddress& proxy);
  // The host's probe flags, or TCP connect alone when the request fails.
  hostapi::tDWORD GetPingServerFlags();

 private:
  tOwner* const& m_Owner;
};

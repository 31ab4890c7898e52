// ServerSweep::Run: the proxy first, else the servers in the host's order.
#include "inet/server_sweep.h"

#include <string>
#include <vector>

#include <hostapi/server_url.h>
#include <win32/kernel.h>

#include "hostcalls/trace.h"
#include "hosttypes/char_buff.h"
#include "hosttypes/records.h"

bool ServerSweep::Run() {
  Trace(m_Owner, hostapi::trace::kSweepStart);
  std::vector<std::string> urls;
  m_Requests.GetInetServerUrls(urls);
  if (urls.empty()) {
    // Nothing to probe counts as reachable.
    Trace(m_Owner, hostapi::trace::kNoServers);
    return true;
  }

  cProxyAddress proxy;
  if (m_Requests.GetProxyAddress(urls.front(), proxy)) {
    cCharBuff<256> proxyHost = proxy.m_strHost.ToCharBuff(hostapi::kCodePageHost8Bit);
    Trace(m_Owner, hostapi::trace::kPingingProxy, proxyHost.Text(),
          static_cast<int>(proxy.m_nPort));
    return PingServer(proxyHost.Text(), proxy.m_nPort);
  }

  Trace(m_Owner, hostapi::trace::kNoProxy, urls.front().c_str());
  for (const std::string& url : urls) {
    if (win32::WaitForSingleObject(m_Finish.Get(), 0) == win32::WAIT_OBJECT_0) {
      Trace(m_Owner, hostapi::trace::kFinishReceived);
      return false;
    }
    std::string host;
    uint16_t port = 0;
    if (!hostapi::ExtractServerAddress(url, host, port)) {
      // The URL comes from outside: a value of the format, never part of it.
      Trace(m_Owner, hostapi::trace::kCantExtract, url.c_str());
      continue;
    }
    if (PingServer(host, port)) return true;
  }
  return false;
}

// The server sweep: whether the Internet is reachable, found by probing the
// proxy that the host names for the first server URL, or else the servers
// one after another until one answers. Runs on DetectionThread and on client
// threads (IsInetAvailable), possibly both at once; keeps nothing between
// calls.
#include "detect/detector.h"
#include "hosttypes/char_buff.h"
#include "hosttypes/records.h"
#include "inet/server_address.h"
#include "hostcalls/trace.h"

State Detector::PingServers() {
  Trace(m_Owner, kTraceLifecycle, "ndet\tTrying to ping servers");
  std::vector<std::string> urls;
  GetInetServerUrls(urls);
  if (urls.empty()) {
    // Nothing to probe counts as reachable.
    Trace(m_Owner, kTraceAbsent, "ndet\tNo servers to ping");
    return StateOn;
  }

  cProxyAddress proxy;
  if (GetProxyAddress(urls.front(), proxy)) {
    cCharBuff<256> proxyHost = proxy.m_strHost.ToCharBuff(hostapi::kCodePageHost8Bit);
    Trace(m_Owner, kTraceDetail, "ndet\tPinging proxy addr: %s, port: %i", proxyHost.Text(),
          static_cast<int>(proxy.m_nPort));
    return PingServer(proxyHost.Text(), proxy.m_nPort) ? StateOn : StateOff;
  }

  Trace(m_Owner, kTraceDetail, "ndet\tGetting proxy failed for %s", urls.front().c_str());
  for (const std::string& url : urls) {
    if (win32::WaitForSingleObject(m_hFinishEvent, 0) == win32::WAIT_OBJECT_0) {
      Trace(m_Owner, kTraceDetail, "ndet\tFinish command received");
      return StateOff;
    }
    std::string host;
    uint16_t port = 0;
    if (!ExtractServerAddress(url, host, port)) {
      // The URL comes from outside: a value of the format, never part of it.
      Trace(m_Owner, kTraceDetail, "ndet\tCan't extract address from %s", url.c_str());
      continue;
    }
    if (PingServer(host, port)) return StateOn;
  }
  return StateOff;
}

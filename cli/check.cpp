#include "check.h"

#include <optional>

#include <host/icmp_check.h>
#include <hostapi/netdetect.h>

#include "module_session.h"
#include "progress_line.h"

namespace ndcli {

CheckResult RunCheck(const Settings& settings) {
  TraceFacts facts;
  ModuleSession session(settings, [&facts](const std::string& text) { facts.Feed(text); });
  CheckResult result;

  const auto start = std::chrono::steady_clock::now();
  {
    std::optional<ProgressLine> progress;
    if (ProgressLine::Wanted(settings)) progress.emplace(facts, settings);
    result.inetCode = session.host().IsInetAvailable(session.object());
  }
  result.duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  result.reachable = result.inetCode == 0;
  result.facts = facts.Snapshot();
  if (!result.reachable) {
    if (settings.policy.probeFlags & hostapi::pfIcmp)
      result.local.icmpUnusable = ndhost::IcmpUnusableReason();
    if (!result.facts.networkFound) result.local.ipv6Only = Ipv6AddressesWithoutIpv4();
  }
  result.addressCode = session.host().GetLastIpAddrChange(session.object(), &result.lastChange);
  result.blocksLeft = session.Close().blocksOutstanding;
  return result;
}

}  // namespace ndcli

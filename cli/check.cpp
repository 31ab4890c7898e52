#include "check.h"

#include <algorithm>
#include <optional>

#include <host/address_count.h>
#include <host/icmp_check.h>
#include <hostapi/netdetect.h>

#include "module_session.h"
#include "progress_line.h"

namespace ndcli {

namespace {

// A name the resolver fails at once was answered (no such name); one that
// failed after the least time-out resolv.conf allows was not.
constexpr auto kResolverTimeout = std::chrono::seconds(1);

bool NoNameServerAnswered(const CheckResult& result) {
  const auto& attempts = result.facts.attempts;
  return !attempts.empty() && result.duration >= kResolverTimeout &&
         std::all_of(attempts.begin(), attempts.end(), [](const ndhost::ProbeAttempt& a) {
           return a.result == ndhost::ProbeResult::kNotResolved;
         });
}

}  // namespace

CheckResult RunCheck(const Settings& settings) {
  ModuleSession session(settings);
  const ndhost::ProbeOutcomes& outcomes = session.host().outcomes();
  CheckResult result;

  const auto start = std::chrono::steady_clock::now();
  {
    std::optional<ProgressLine> progress;
    if (ProgressLine::Wanted(settings)) progress.emplace(outcomes, settings);
    result.inetCode = session.host().IsInetAvailable(session.object());
  }
  result.duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  result.reachable = result.inetCode == 0;
  result.facts = outcomes.Snapshot();
  if (!result.reachable) {
    if (settings.policy.probeFlags & hostapi::pfIcmp)
      result.local.icmpUnusable = ndhost::IcmpUnusableReason();
    if (!result.facts.networkFound) result.local.ipv6Only = Ipv6AddressesWithoutIpv4();
    result.local.noNameServer = NoNameServerAnswered(result);
  }
  result.addressCode = session.host().GetLastIpAddrChange(session.object(), &result.lastChange);
  result.ipv4Addresses = ndhost::Ipv4AddressCount();
  result.blocksLeft = session.Close().blocksOutstanding;
  return result;
}

}  // namespace ndcli

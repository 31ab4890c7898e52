#include "check.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <host/address_count.h>
#include <host/icmp_check.h>
#include <hostapi/netdetect.h>

#include "module_session.h"
#include "progress_line.h"
#include "verdict.h"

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

// The servers the sweeps so far have not reached: on the direct path each
// URL the module took up is one attempt, in order. None through a proxy,
// which stands for every server.
std::vector<std::string> NotYetTried(const ndhost::ProbeFacts& facts, const Settings& settings) {
  const auto& urls = settings.policy.urls;
  const auto& attempts = facts.attempts;
  // A proxy named for a later URL would take over once that URL is first.
  if (attempts.empty() || attempts.front().viaProxy || !settings.policy.proxyByUrl.empty() ||
      attempts.size() >= urls.size()) {
    return {};
  }
  return {urls.begin() + static_cast<std::ptrdiff_t>(attempts.size()), urls.end()};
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
    result.reachable = result.inetCode == 0;
    result.facts = outcomes.Snapshot();
    result.judgement = JudgeFacts(result.facts, settings);
    // A call's traces add to the last call's: a check runs no pass.
    for (std::vector<std::string> rest = NotYetTried(result.facts, settings);
         result.judgement.level < settings.accept && !rest.empty(); rest = NotYetTried(result.facts, settings)) {
      ndhost::Policy narrowed = settings.policy;
      narrowed.urls = std::move(rest);
      session.policy().Set(std::move(narrowed));
      result.inetCode = session.host().IsInetAvailable(session.object());
      result.reachable = result.reachable || result.inetCode == 0;
      ndhost::ProbeFacts more = outcomes.Snapshot();
      if (more.attempts.size() <= result.facts.attempts.size()) break;  // the module took up none of them
      result.facts = std::move(more);
      result.judgement = JudgeFacts(result.facts, settings);
    }
  }
  result.duration = std::chrono::milliseconds(std::llround(
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count()));
  if (result.judgement.level <= ndhost::Connectivity::kLocal) {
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

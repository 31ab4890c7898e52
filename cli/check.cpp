#include "check.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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

// IsInetAvailable's answer; with a time-out asked on a thread of its own,
// so that the main thread can answer at the bound without waiting for the
// probe under way. That thread ends when the module answers or, after a
// time-out, with the process: nothing waits for it then.
std::optional<hostapi::tERROR> Ask(ModuleSession& session, std::chrono::milliseconds timeout) {
  if (timeout.count() == 0) return session.host().IsInetAvailable(session.object());
  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<hostapi::tERROR> code;
  };
  auto answer = std::make_shared<Answer>();
  std::thread([answer, &session] {
    const hostapi::tERROR code = session.host().IsInetAvailable(session.object());
    std::lock_guard lock(answer->mutex);
    answer->code = code;
    answer->done.notify_one();
  }).detach();
  std::unique_lock lock(answer->mutex);
  answer->done.wait_for(lock, timeout, [&] { return answer->code.has_value(); });
  return answer->code;
}

}  // namespace

CheckResult RunCheck(const Settings& settings) {
  auto session = std::make_unique<ModuleSession>(settings);
  const ndhost::ProbeOutcomes& outcomes = session->host().outcomes();
  CheckResult result;

  const auto start = std::chrono::steady_clock::now();
  std::optional<hostapi::tERROR> code;
  {
    std::optional<ProgressLine> progress;
    if (ProgressLine::Wanted(settings)) progress.emplace(outcomes, settings);
    code = Ask(*session, settings.checkTimeout);
  }
  if (!code) {
    result.timedOut = true;
    result.duration = settings.checkTimeout;
    result.facts = outcomes.Snapshot();
    session.release();  // never unloaded: the module still runs the probe, and the process ends
    return result;
  }
  result.inetCode = *code;
  ModuleSession& s = *session;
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
  result.addressCode = s.host().GetLastIpAddrChange(s.object(), &result.lastChange);
  result.ipv4Addresses = ndhost::Ipv4AddressCount();
  result.blocksLeft = s.Close().blocksOutstanding;
  return result;
}

}  // namespace ndcli

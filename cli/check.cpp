#include "check.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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

// Runs `ask`; with a time-out on a thread of its own, so that the main
// thread can answer at the bound without waiting for the probe under way.
// False when the bound passed first: that thread then ends with the
// process, and nothing waits for it.
bool AskWithin(std::chrono::milliseconds timeout, std::function<void()> ask) {
  if (timeout.count() == 0) {
    ask();
    return true;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  std::thread([done, ask = std::move(ask)] {
    ask();
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->changed.notify_one();
  }).detach();
  std::unique_lock lock(done->mutex);
  return done->changed.wait_for(lock, timeout, [&] { return done->done; });
}

}  // namespace

CheckResult RunCheck(const Settings& settings) {
  // Owned here, but left to the process after a time-out (see below).
  auto owned = std::make_unique<ModuleSession>(settings);
  ModuleSession& session = *owned;
  const ndhost::ProbeOutcomes& outcomes = session.host().outcomes();
  CheckResult result;

  const auto start = std::chrono::steady_clock::now();
  // With a time-out, the asking thread's own result until it is done.
  auto asked = std::make_shared<CheckResult>();
  bool answered = false;
  {
    std::optional<ProgressLine> progress;
    if (ProgressLine::Wanted(settings)) progress.emplace(outcomes, settings);
    answered = AskWithin(settings.checkTimeout, [asked, &session, &outcomes, &settings] {
      CheckResult& result = *asked;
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
    });
  }
  if (!answered) {
    result.timedOut = true;
    result.duration = settings.checkTimeout;
    result.facts = outcomes.Snapshot();
    result.judgement = JudgeFacts(result.facts, settings);
    owned.release();  // never unloaded: the module still runs the probe, and the process ends
    return result;
  }
  result = *asked;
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

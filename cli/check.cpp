#include "check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include <hostapi/netdetect.h>
#include <localfacts/address_count.h>
#include <localfacts/icmp_check.h>

#include "module_session.h"
#include "progress_line.h"
#include "server_calls.h"
#include "stop_signal.h"
#include "verdict.h"

namespace ndcli {

namespace {

using Clock = ServerCalls::Clock;

// A name the resolver fails at once was answered (no such name); one that
// failed after the least time-out resolv.conf allows was not.
constexpr auto kResolverTimeout = std::chrono::seconds(1);

bool NoNameServerAnswered(const CheckResult& result) {
  const auto& attempts = result.answer.facts().attempts;
  return !attempts.empty() && result.duration >= kResolverTimeout &&
         std::all_of(attempts.begin(), attempts.end(), [](const ndhost::ProbeAttempt& a) {
           return a.result == ndhost::ProbeResult::kNotResolved;
         });
}

std::chrono::milliseconds RoundedMs(Clock::duration d) {
  return std::chrono::milliseconds(std::llround(std::chrono::duration<double, std::milli>(d).count()));
}

// A call per server only on the direct path: a proxy stands for every
// server (the module asks for the proxy of the first URL it is given and
// then probes the proxy alone), and one server needs no second call.
bool AskPerServer(const Settings& settings) {
  return settings.policy.urls.size() > 1 && !settings.policy.anyProxy && settings.policy.proxyByUrl.empty();
}

// The facts of the calls as one sweep over the servers asked, in their
// order, as of `now`. A call under way that has traced no attempt yet (its
// name is still being resolved) stands as its server, pending. A call that
// ended with no attempt (it found no network) ends the list: its facts say
// why.
struct Merged {
  ndhost::ProbeFacts facts;
  std::vector<AskedServer> asked;
};

Merged Merge(const std::vector<ServerCalls::Call>& calls, const Settings& settings, bool perServer,
             Clock::time_point start, Clock::time_point now) {
  Merged merged;
  if (!perServer) {
    if (!calls.empty()) merged.facts = calls.front().facts();
    return merged;
  }
  ndhost::ProbeFacts& facts = merged.facts;
  for (const ServerCalls::Call& call : calls) {
    const ndhost::ProbeFacts& own = call.facts();
    if (!facts.networkSeen && own.networkSeen) {
      facts.networkSeen = true;
      facts.networkFound = own.networkFound;
      facts.flags = own.flags;
    }
    facts.sweepStarted = facts.sweepStarted || own.sweepStarted;
    facts.noServers = facts.noServers || own.noServers;
    if (call.ended && own.attempts.empty()) break;
    ndhost::ProbeAttempt attempt = own.attempts.empty()
                                       ? ndhost::ProbeAttempt{settings.servers[call.firstServer].host}
                                       : own.attempts.front();
    const bool underWay = !call.ended && attempt.result == ndhost::ProbeResult::kPending;
    if (underWay) attempt.seconds = std::chrono::duration<double>(now - call.started).count();
    facts.attempts.push_back(std::move(attempt));
    merged.asked.push_back({RoundedMs(call.started - start), false, underWay});
  }
  // Side by side: its call began before another one's ended (or the answer
  // came) and ended after that one began.
  for (size_t i = 0; i < merged.asked.size(); ++i) {
    for (size_t j = 0; j < merged.asked.size(); ++j) {
      if (i == j) continue;
      const Clock::time_point iEnd = calls[i].ended.value_or(now), jEnd = calls[j].ended.value_or(now);
      if (calls[i].started < jEnd && calls[j].started < iEnd) merged.asked[i].sideBySide = true;
    }
  }
  return merged;
}

// Whether an ended call settles the check: it reached the accepted level,
// or found nothing to probe over (no network), which any other call would
// find too.
bool Decides(const ServerCalls::Call& call, const Settings& settings) {
  if (!call.answer) return false;
  return call.answer->facts().attempts.empty() || call.answer->level() >= settings.accept;
}

enum class Ending { kAnswered, kTimedOut, kStopped };

// The main thread's one loop: starts the calls when they are due, and waits
// (on the stop requests, which a call's end wakes too) until a call
// decides, every call ended, the time-out passed or a stop request came.
// `decider`: the index of the deciding call, if any.
Ending AskUntilAnswered(ServerCalls& calls, StopSignal& stop, const Settings& settings,
                        Clock::time_point start, std::optional<size_t>& decider) {
  const Clock::time_point never = Clock::time_point::max();
  const Clock::time_point deadline = settings.checkTimeout.count() == 0 ? never : start + settings.checkTimeout;
  Clock::time_point lastStart = start;
  size_t endedSeen = 0;  // calls seen ended so far
  // Calls that ended below the accepted level and whose places the next
  // servers have not taken yet: each lets one be asked at once, as one
  // after another would.
  size_t freed = 0;
  // A thread could not be made with this many calls ended: no more until
  // another one ends. kNone: no such failure.
  constexpr size_t kNone = SIZE_MAX;
  size_t failedAt = kNone;
  for (;;) {
    const std::vector<ServerCalls::Call> now = calls.Calls();
    size_t ended = 0;
    for (size_t i = 0; i < now.size(); ++i) {
      if (!now[i].ended) continue;
      ++ended;
      if (!decider && Decides(now[i], settings)) decider = i;
    }
    // Of several that decided since the last look, the first to end.
    if (decider) {
      for (size_t i = 0; i < now.size(); ++i) {
        if (Decides(now[i], settings) && *now[i].ended < *now[*decider].ended) decider = i;
      }
      return Ending::kAnswered;
    }
    const bool allAsked = calls.startedCount() == calls.total();
    if (allAsked && ended == now.size()) return Ending::kAnswered;
    if (StopSignal::Received()) return Ending::kStopped;
    const Clock::time_point at = Clock::now();
    if (at >= deadline) return Ending::kTimedOut;

    freed += ended - endedSeen;
    endedSeen = ended;
    const bool room = now.size() - ended < ServerCalls::kMostAtOnce && (failedAt == kNone || ended > failedAt);
    const Clock::time_point due = lastStart + settings.stagger;
    if (!allAsked && room && (now.empty() || at >= due || freed > 0)) {
      if (calls.StartNext()) {
        lastStart = Clock::now();
        if (freed > 0) --freed;
        failedAt = kNone;
        continue;
      }
      if (ended == now.size()) throw std::runtime_error("cannot start a thread for the next server's call");
      failedAt = ended;
      continue;
    }
    const Clock::time_point wake = !allAsked && room ? std::min(deadline, due) : deadline;
    stop.Wait(wake == never
                  ? StopSignal::kForever
                  : std::max(std::chrono::milliseconds(1),
                             std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now())));
  }
}

}  // namespace

CheckResult RunCheck(const Settings& settings) {
  // First: the module's threads inherit the blocked stop requests.
  StopSignal stop;
  // Owned here, but left to the process while calls are under way (below).
  auto session = std::make_unique<ModuleSession>(settings);
  const bool perServer = AskPerServer(settings);
  auto calls = std::make_unique<ServerCalls>(*session, settings.policy.urls, perServer, settings.defaultServers,
                                             [&stop] { stop.Wake(); });
  CheckResult result;

  const Clock::time_point start = Clock::now();
  std::optional<size_t> decider;
  Ending ending;
  {
    std::optional<ProgressLine> progress;
    if (ProgressLine::Wanted(settings)) {
      progress.emplace(
          [&] { return Merge(calls->Calls(), settings, perServer, start, Clock::now()).facts; }, settings);
    }
    ending = AskUntilAnswered(*calls, stop, settings, start, decider);
  }
  calls->Forget();  // `stop` goes with this function

  const Clock::time_point answered = Clock::now();
  const std::vector<ServerCalls::Call> made = calls->Calls();
  Merged merged = Merge(made, settings, perServer, start, answered);
  if (perServer) result.asked = std::move(merged.asked);
  // The check's facts are complete: judged once. One call given the whole
  // list that ended was judged at its end; its facts are the check's.
  result.answer = !perServer && !made.empty() && made.front().answer ? *made.front().answer
                                                                     : JudgeFacts(std::move(merged.facts), settings);
  const ndhost::ProbeFacts& facts = result.answer.facts();
  // One call given the whole list: the servers after its sweep's last were
  // not tried only if it was cut short (else its sweep ended at an answer).
  const bool viaProxy = !facts.attempts.empty() && facts.attempts.front().viaProxy;
  const bool cutShort = ending != Ending::kAnswered;
  result.firstNotAsked = perServer || (cutShort && !viaProxy)
                             ? std::min(facts.attempts.size(), settings.servers.size())
                             : settings.servers.size();
  for (const ServerCalls::Call& call : made) result.reachable = result.reachable || (call.ended && call.code == 0);
  // The deciding call's answer; with none, the last one's to end.
  const ServerCalls::Call* answering = decider ? &made[*decider] : nullptr;
  for (const ServerCalls::Call& call : made) {
    if (!decider && call.ended && (answering == nullptr || *answering->ended < *call.ended)) answering = &call;
  }
  result.inetCode = answering != nullptr ? answering->code : hostapi::errINET_NOT_AVAILABLE;
  result.callsUnderWay = std::any_of(made.begin(), made.end(), [](const auto& call) { return !call.ended; });

  if (cutShort) {
    result.timedOut = ending == Ending::kTimedOut;
    result.stoppedBy = ending == Ending::kStopped ? StopSignal::ReceivedName() : "";
    result.duration = ending == Ending::kTimedOut ? settings.checkTimeout : RoundedMs(answered - start);
  } else {
    result.duration = RoundedMs(answered - start);
    if (result.answer.level() <= ndhost::Connectivity::kLocal) {
      if (settings.policy.probeFlags & hostapi::pfIcmp)
        result.local.icmpUnusable = ndlocal::IcmpUnusableReason();
      if (!facts.networkFound) result.local.ipv6Only = Ipv6AddressesWithoutIpv4();
      result.local.noNameServer = NoNameServerAnswered(result);
    }
    result.addressCode = session->host().GetLastIpAddrChange(session->object(), &result.lastChange);
    result.ipv4Addresses = ndlocal::Ipv4AddressCount();
  }
  if (result.callsUnderWay) {
    // Closing the object would wait for the calls under way: the process
    // ends instead, with what the run changed outside it put back now.
    session->Leave();
    calls.release();
    session.release();
    return result;
  }
  calls.reset();  // every call ended: their threads are joined
  result.blocksLeft = session->Close().blocksOutstanding;
  return result;
}

}  // namespace ndcli

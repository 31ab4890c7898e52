#include "wait.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "module_events.h"
#include "module_session.h"
#include "progress_line.h"
#include "reasons.h"
#include "stop_signal.h"
#include "stopping.h"
#include "verdict.h"
#include "wait_output.h"

namespace ndcli {

namespace {

// The longest single wait of the main thread: traces the host keeps are
// dropped this often (a long wait must not pile them up), and the time-out
// is looked at again.
constexpr std::chrono::milliseconds kWaitSlice{1000};

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

bool IsInternetEvent(EventKind kind) {
  return kind == EventKind::kInternetAvailable || kind == EventKind::kInternetUnavailable ||
         kind == EventKind::kConnectivityChanged;
}

// The event that ends the wait: the network's coming (--net), or a pass of
// the Internet's events at the accepted level or above.
bool IsAwaited(const WatchEvent& event, const Settings& settings) {
  if (settings.waitForNetwork) return event.kind == EventKind::kNetworkAvailable;
  return IsInternetEvent(event.kind) && event.level() >= settings.accept;
}

// Until the awaited event, a stop request or the time-out. Events found
// together with a stop request still count: the state came first.
WaitResult AwaitAvailable(EventQueue& queue, StopSignal& stop, ndhost::Host& host, const Settings& settings) {
  const auto start = Clock::now();
  WaitResult result;
  for (;;) {
    for (WatchEvent& event : queue.TakeAll()) {
      if (IsAwaited(event, settings)) {
        result.outcome = WaitOutcome::kAvailable;
        result.pass = std::move(event.pass);
        result.factsKnown = true;
        result.waited = Since(start);
        return result;
      }
      if (event.kind == EventKind::kNetworkUnavailable || IsInternetEvent(event.kind)) {
        result.pass = std::move(event.pass);
        result.factsKnown = true;
      }
    }
    result.waited = Since(start);
    const bool bounded = settings.waitTimeout.count() != 0;
    if (StopSignal::Received() || (bounded && result.waited >= settings.waitTimeout)) {
      result.outcome = StopSignal::Received() ? WaitOutcome::kInterrupted : WaitOutcome::kTimedOut;
      // No pass ended: what the one under way has found so far.
      if (!result.factsKnown) result.pass = JudgeFacts(host.outcomes().Snapshot(), settings);
      return result;
    }
    host.traces().Clear();
    stop.Wait(bounded ? std::min(kWaitSlice, settings.waitTimeout - result.waited) : kWaitSlice);
  }
}

int ExitStatus(WaitOutcome outcome) {
  switch (outcome) {
    case WaitOutcome::kAvailable: return 0;
    case WaitOutcome::kTimedOut: return 1;
    case WaitOutcome::kInterrupted: break;
  }
  return kExitInterrupted;
}

// --verbose: what the wait is for, once the stop requests are taken.
void SayWaiting(const Settings& settings) {
  if (!settings.verbose) return;
  const std::string bound =
      settings.waitTimeout.count() == 0 ? "no time-out" : "at most " + TimeoutText(settings.waitTimeout);
  std::fprintf(stderr, "netdetect: waiting for %s, %s (Ctrl-C ends)\n", Awaited(settings), bound.c_str());
}

// --verbose: what the shutdown did.
void SayShutdown(const Settings& settings, WaitOutcome outcome, const ShutdownReport& report) {
  if (!settings.verbose) return;
  const std::string stopped =
      outcome == WaitOutcome::kInterrupted ? "stopped by " + StopSignal::ReceivedName() + ": " : "";
  std::fprintf(stderr, "netdetect: %sunsubscribed, %s\n", stopped.c_str(), ShutdownWords(report).c_str());
}

}  // namespace

int RunWait(const Settings& settings) {
  // Declared before the session: the module's threads use them until Close.
  StopSignal stop;
  EventQueue queue([&stop] { stop.Wake(); });

  ModuleSession session(settings);
  ModuleEvents events(session, queue, settings);
  // Subscribing is the one question: the module's next pass reports the
  // current state as new, so a state that is already there is reported at
  // once.
  if (!events.Subscribe(!settings.waitForNetwork)) return 1;
  SayWaiting(settings);

  WaitResult result;
  {
    std::optional<ProgressLine> progress;
    if (ProgressLine::Wanted(settings)) {
      progress.emplace(session.host().outcomes(), settings, [&settings](const ndhost::ProbeFacts& facts) {
        return "waiting for " + std::string(Awaited(settings)) + ": " + NotReachableReason(facts, settings);
      });
    }
    result = AwaitAvailable(queue, stop, session.host(), settings);
  }
  // Said before the shutdown, which waits for a probe under way to end.
  PrintWait(result, settings);
  BeginStopping(session.host());
  events.End();
  ShutdownReport report = session.Close();
  SayShutdown(settings, result.outcome, report);
  return NoBlocksLeft(report) ? ExitStatus(result.outcome) : 1;
}

}  // namespace ndcli

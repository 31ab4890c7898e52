#include "stopping.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "stop_signal.h"
#include "terminal.h"

namespace ndcli {

namespace {

// Seconds the probe under way may still take; 0 when none is under way.
int ProbeLeft(const ndhost::ProbeFacts& facts) {
  if (!facts.sweepStarted || facts.attempts.empty()) return 0;
  const ndhost::ProbeAttempt& last = facts.attempts.back();
  if (last.result != ndhost::ProbeResult::kPending) return 0;
  // The attempt's time runs to its last trace: never more than the bound.
  return std::max(1, kProbeBoundSeconds - static_cast<int>(std::floor(last.seconds)));
}

}  // namespace

void BeginStopping(ndhost::Host& host) {
  std::fflush(stdout);
  StopSignal::EndAtSecondRequest(kExitEndedAtOnce);
  if (!ErrorsAreTerminal()) return;
  const int left = ProbeLeft(host.outcomes().Snapshot());
  if (left == 0) return;
  const std::string request = StopSignal::Received() ? StopSignal::ReceivedName() + " again" : "Ctrl-C";
  std::fprintf(stderr, "netdetect: stopping: waiting for the probe under way, up to %d s (%s ends at once)\n", left,
               request.c_str());
}

}  // namespace ndcli

// netdetect wait: subscribe, let the module report the current state in its
// first pass, and wait on the main thread for the event that says the
// Internet (or the network) is available, a stop request, or the time-out;
// then unsubscribe, close the object and unload the module.
#pragma once

#include <chrono>

#include <host/connectivity.h>

#include "settings.h"

namespace ndcli {

enum class WaitOutcome { kAvailable, kTimedOut, kInterrupted };

struct WaitResult {
  WaitOutcome outcome = WaitOutcome::kTimedOut;
  std::chrono::milliseconds waited{0};  // from the subscription to the end of the wait
  // Available: the pass that found it (at the accepted level). Otherwise
  // the last pass that found it below (factsKnown), or when none ended what
  // the pass under way had found. Judged once, when the pass ended or the
  // wait did.
  ndhost::JudgedFacts pass;
  bool factsKnown = false;
};

// What the command exits with after a wait.
inline constexpr int kExitInterrupted = 130;

// 0 available, 1 timed out (or the module failed to subscribe, or left
// blocks on the host heap), 130 after a stop request. Throws UsageError when
// the module cannot be loaded.
int RunWait(const Settings& settings);

}  // namespace ndcli

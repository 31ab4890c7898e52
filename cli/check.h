// netdetect check: one IsInetAvailable and one GetLastIpAddrChange, with the
// traces of the check read into facts.
#pragma once

#include <chrono>
#include <optional>

#include <host/connectivity.h>
#include <host/probe_outcomes.h>
#include <hostapi/abi.h>

#include "local_facts.h"
#include "settings.h"

namespace ndcli {

struct CheckResult {
  bool reachable = false;          // the module's answer: an IsInetAvailable call succeeded
  hostapi::tERROR inetCode = 0;    // IsInetAvailable's answer (the last one, when asked again)
  ndhost::ProbeFacts facts;        // every attempt of every call, in order
  ndhost::Judgement judgement;     // the host's grade of them
  LocalFacts local;                // what the command saw itself
  hostapi::tERROR addressCode = 0; // GetLastIpAddrChange's answer
  hostapi::tDWORD lastChange = 0;  // Unix seconds; 0 when none
  std::optional<size_t> ipv4Addresses;  // rows of the table the module reads
  std::chrono::milliseconds duration{0};  // rounded as each attempt's ms is, so never below one
  size_t blocksLeft = 0;           // host heap blocks left after unloading
  // --timeout passed before the module answered: the facts are the pass's
  // so far, and the module was neither asked for its address change nor
  // unloaded (the probe under way still runs in it).
  bool timedOut = false;
};

// Asks IsInetAvailable; while the level is below settings.accept and the
// module's sweep ended at a server before the last (its first success), asks
// again with the servers not yet tried. Throws UsageError when the module
// cannot be loaded. After a time-out (--timeout) the caller must end the
// process without returning from main (the module still runs a probe;
// unloading it would wait for that).
CheckResult RunCheck(const Settings& settings);

}  // namespace ndcli

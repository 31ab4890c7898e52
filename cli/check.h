// netdetect check: one IsInetAvailable and one GetLastIpAddrChange, with the
// traces of the check read into facts.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <host/connectivity.h>
#include <host/probe_outcomes.h>
#include <hostapi/abi.h>

#include "local_facts.h"
#include "settings.h"

namespace ndcli {

// One attempt's call, where the servers were asked each in a call of its own.
struct AskedServer {
  std::chrono::milliseconds at{0};  // when its call began, after the check's start
  bool sideBySide = false;          // its call was under way together with another one
  bool underWay = false;            // no verdict yet when the check answered: not waited for
};

struct CheckResult {
  bool reachable = false;          // the module's answer: an IsInetAvailable call succeeded
  hostapi::tERROR inetCode = 0;    // IsInetAvailable's answer (the deciding call's)
  // Every attempt of every call, in server order, with the host's one
  // judgement of them.
  ndhost::JudgedFacts answer;
  LocalFacts local;                // what the command saw itself
  hostapi::tERROR addressCode = 0; // GetLastIpAddrChange's answer
  hostapi::tDWORD lastChange = 0;  // Unix seconds; 0 when none
  std::optional<size_t> ipv4Addresses;  // rows of the table the module reads
  std::chrono::milliseconds duration{0};  // rounded as each attempt's ms is, so never below one
  size_t blocksLeft = 0;           // host heap blocks left after unloading
  // Asked in a call per server: one entry per attempt, by index; else empty.
  std::vector<AskedServer> asked;
  // Servers no call was given (another answered first, or the check was
  // cut short): the last ones of the list, from this index on.
  size_t firstNotAsked = 0;
  // --timeout passed, or a stop request came, before the answer: the facts
  // are the calls' so far, and the module was not asked for its address
  // change.
  bool timedOut = false;
  std::string stoppedBy;  // what asked to stop ("SIGINT"); empty: nothing did
  // Calls were still under way in the module at the answer: the module was
  // neither closed nor unloaded (both would wait for them), and the process
  // must end without returning from main, which would tear down what they
  // still use.
  bool callsUnderWay = false;
};

// With several servers and no proxy, asks them staggered: one IsInetAvailable
// per server on a thread of its own, given that server alone; the first at
// once, the next when no call has answered at the accepted level within
// settings.stagger (at once when a call ended below it), at most
// ServerCalls::kMostAtOnce under way. The first call at the accepted level
// decides (or one that found no network); with none, every server is asked
// and the answer waits for the last call. Otherwise one call, given the
// whole list. Throws UsageError when the module cannot be loaded.
CheckResult RunCheck(const Settings& settings);

}  // namespace ndcli

// The IsInetAvailable calls of one check, each on a thread of its own with
// the module's traces of that call read into facts of its own: either one
// call given the whole server list, or one call per server, given that
// server alone (the servers asked staggered, side by side).
//
// Threading: StartNext and Forget run on the main thread, Calls on any (the
// progress line reads it too); a call's thread runs its one IsInetAvailable,
// judges the facts of its call once, records its end and calls the wake
// function (under the calls' mutex, so that Forget can take it away).
// Ownership: owns the calls' threads. The destructor joins them, so it may
// run only once every call has ended; while one is still under way in the
// module the ServerCalls, and the session whose host and object its threads
// use, must never be destroyed: the process ends without waiting for them.
// The threads hold what else they use (their lists, the mutex, the wake
// function) themselves, and nothing of the settings, which may go first.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <host/connectivity.h>
#include <host/probe_outcomes.h>
#include <hostapi/abi.h>

#include "module_session.h"

namespace ndcli {

class ServerCalls {
 public:
  using Clock = std::chrono::steady_clock;

  // The most calls under way at once: each holds a thread and, in the
  // module, one socket (two with the ICMP probe).
  static constexpr size_t kMostAtOnce = 16;

  // What one call was given and what it found so far.
  struct Call {
    // The first server it stands for; `servers` of them (the whole list,
    // or one).
    size_t firstServer = 0;
    size_t servers = 0;
    Clock::time_point started;
    std::optional<Clock::time_point> ended;  // set when IsInetAvailable returned
    hostapi::tERROR code = 0;                // its answer, once ended
    ndhost::ProbeFacts underWay;             // under way: its traces, read so far
    std::optional<ndhost::JudgedFacts> answer;  // once ended: all its traces, judged then

    const ndhost::ProbeFacts& facts() const { return answer ? answer->facts() : underWay; }
  };

  // `perServer`: one call per URL of `urls`, given that URL alone; else one
  // call, given the policy's list (which `urls` is). `defaultServers`: the
  // list is the embedded default one (how a call's facts are judged).
  ServerCalls(ModuleSession& session, std::vector<std::string> urls, bool perServer, bool defaultServers,
              std::function<void()> wake);
  ~ServerCalls();
  ServerCalls(const ServerCalls&) = delete;
  ServerCalls& operator=(const ServerCalls&) = delete;

  // How many calls there are to make in all, and how many were started.
  size_t total() const { return m_nTotal; }
  size_t startedCount() const { return m_vecCalls.size(); }
  // Starts the next call. False when its thread could not be made.
  bool StartNext();
  // Every call started, in order, each with its facts so far.
  std::vector<Call> Calls() const;
  // From now on a call that ends wakes nobody.
  void Forget();

 private:
  struct Running;  // one call's own, shared with its thread

  ModuleSession& m_Session;
  const std::vector<std::string> m_vecUrls;
  const bool m_bPerServer;
  const bool m_bDefaultServers;
  const size_t m_nTotal;
  std::shared_ptr<std::mutex> m_pMutex;            // guards the calls' ends and the wake function
  std::shared_ptr<std::function<void()>> m_pWake;  // under *m_pMutex
  std::vector<std::shared_ptr<Running>> m_vecCalls;
  std::vector<std::thread> m_vecThreads;
};

}  // namespace ndcli

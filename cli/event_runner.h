// netdetect watch --exec PROGRAM: runs the program once per reported event,
// one at a time and in event order, with the event's name as its only
// argument and its details in the environment:
//
//   NETDETECT_EVENT   the name ("internet_available", as --json's "event")
//   NETDETECT_SERVER  internet_available: what answered; else empty
//   NETDETECT_REASON  internet_unavailable: why; else empty
//   NETDETECT_TIME    the event's local time, ISO 8601 as in --json
//
// All four are always set, empty where they do not apply, so that a value
// in watch's own environment never passes for an event's.
//
// Events that come while a program runs wait, at most kMaxWaiting of them;
// when one more comes the oldest waiting one is dropped, and the next start
// says how many were. A program that runs past kHungReport is reported once
// and still waited for. A failure (non-zero status, a signal) is reported on
// standard error; none ends watch.
//
// Stop drops the waiting events (saying how many, those dropped earlier and
// not yet told too), asks a running program to end (Terminate) and gives it
// kGrace; then it is killed and watch says so.
//
// Threading: construct, Hand, Stop and destroy on the main thread, after
// the stop signals are blocked (the worker thread inherits that mask). The
// worker thread, owned here, starts and waits for the programs; it ends in
// Stop, within kGrace and a kill. Ownership: owns the worker and the
// waiting events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "child_process.h"
#include "drop_oldest_queue.h"
#include "settings.h"
#include "watch_events.h"

namespace ndcli {

class EventRunner {
 public:
  static constexpr size_t kMaxWaiting = 64;
  static constexpr std::chrono::seconds kHungReport{10};
  static constexpr std::chrono::seconds kGrace{3};

  // Runs settings.execPath, named settings.execProgram in reports.
  explicit EventRunner(const Settings& settings);
  ~EventRunner();
  EventRunner(const EventRunner&) = delete;
  EventRunner& operator=(const EventRunner&) = delete;

  // Queues a reported event for the program.
  void Hand(const WatchEvent& event);
  // Ends the runner as described above; `why` names what stopped watch
  // ("SIGINT"), empty when watch ended by itself. Returns once the worker
  // has ended.
  void Stop(const std::string& why);
  // Events dropped so far, those told and those not yet told.
  uint64_t Dropped();

 private:
  struct Job {
    std::string event;
    ChildProcess::Environment environment;
  };

  void Run();
  void RunOne(const Job& job);
  // At the stop: asks what the programs left running to end, gives it what
  // is left of kGrace, then kills it.
  void EndGroup();
  // True, with the time Stop came and what stopped watch, once Stop was called.
  bool Stopping(std::chrono::steady_clock::time_point* since, std::string* by);

  const Settings& m_Settings;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  DropOldestQueue<Job> m_Waiting{kMaxWaiting};  // guarded by m_Mutex
  bool m_bStopping = false;   // guarded by m_Mutex
  std::chrono::steady_clock::time_point m_StopTime;  // guarded by m_Mutex
  std::string m_strStopBy;    // guarded by m_Mutex
  std::unique_ptr<ChildProcess> m_pLeader;  // the worker's: the first program, kept to the end
  bool m_bGroupKilled = false;  // the worker's: the stop's grace ran out, the group was killed
  std::thread m_Worker;       // last: starts once the fields above exist
};

}  // namespace ndcli

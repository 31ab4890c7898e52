/*
 * Passes events from the main thread to a worker that runs one program at a time. Hand builds the
 * argument and environment and queues them; Run takes them out and RunOne starts the program and
 * polls it until it ends or is killed. The queue and the stop's flag, time and name are shared
 * under m_Mutex, while the group's leader and the killed flag belong to the worker alone. Stop
 * empties the queue, wakes the worker and joins it; the worker ends the process group before it
 * returns.
 */
#include "event_runner.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "local_time.h"
#include "reasons.h"

namespace ndcli {

namespace {

// How often a wait for the program looks whether Stop came.
constexpr std::chrono::milliseconds kStopLook{100};

// Called from both threads; one fprintf call per line keeps lines whole, as stdio locks the stream
// for each call.
void Report(const std::string& line) { std::fprintf(stderr, "netdetect: %s\n", line.c_str()); }

}  // namespace

// The settings are kept by reference and read by the worker, so they must outlive the runner.
EventRunner::EventRunner(const Settings& settings)
    : m_Settings(settings), m_Worker([this] { Run(); }) {}

EventRunner::~EventRunner() {
  // After an explicit Stop the thread is already joined, and a second join would throw.
  if (m_Worker.joinable()) Stop("");
}

void EventRunner::Hand(const WatchEvent& event) {
  const std::string name = EventName(event.kind);
  const std::string reason =
      event.kind == EventKind::kInternetUnavailable ? NotReachableReason(event.pass.facts(), m_Settings) : "";
  Job job{name,
          {{"NETDETECT_EVENT", name},
           {"NETDETECT_SERVER", AnsweringServer(event, m_Settings)},
           {"NETDETECT_REASON", reason},
           {"NETDETECT_LEVEL", EventLevel(event)},
           {"NETDETECT_TIME", LocalTimeIso(event.when)}}};
  {
    std::lock_guard lock(m_Mutex);
    m_Waiting.Push(std::move(job));
  }
  m_Changed.notify_one();
}

void EventRunner::Stop(const std::string& why) {
  size_t waiting = 0;
  size_t droppedBefore = 0;  // while the program ran, not yet told: told here
  {
    std::lock_guard lock(m_Mutex);
    m_bStopping = true;
    m_StopTime = std::chrono::steady_clock::now();
    m_strStopBy = why.empty() ? "the end of watch" : why;
    waiting = m_Waiting.Clear();
    // Clear leaves the drop counter alone, so it is taken separately. With 64 events waiting and 3
    // dropped but untold, the report says 67, 3 of them while the program ran.
    droppedBefore = m_Waiting.TakeDropped();
  }
  m_Changed.notify_one();
  if (waiting + droppedBefore != 0) {
    const std::string before = droppedBefore == 0 ? ""
                               : " (" + std::to_string(droppedBefore) + " of them while " + m_Settings.execProgram +
                                     " ran, at most " + std::to_string(kMaxWaiting) + " wait)";
    Report(std::to_string(waiting + droppedBefore) + " waiting event(s) dropped on " +
           (why.empty() ? "the end" : why) + before + ", " + m_Settings.execProgram + " not run for them");
  }
  // Joined with the mutex released, because the worker locks it in Stopping on its way out.
  m_Worker.join();
}

uint64_t EventRunner::Dropped() {
  std::lock_guard lock(m_Mutex);
  return m_Waiting.DroppedInAll();
}

void EventRunner::Run() {
  for (;;) {
    Job job;
    size_t dropped = 0;
    {
      std::unique_lock lock(m_Mutex);
      m_Changed.wait(lock, [this] { return m_bStopping || !m_Waiting.empty(); });
      // Tested before Pop, so a stop wins over waiting events; past this line the queue is known
      // not to be empty.
      if (m_bStopping) break;
      job = std::move(*m_Waiting.Pop());
      dropped = m_Waiting.TakeDropped();
    }
    if (dropped != 0) {
      Report(std::to_string(dropped) + " event(s) dropped while " + m_Settings.execProgram + " ran: at most " +
             std::to_string(kMaxWaiting) + " wait");
    }
    // Runs without the lock, so Hand can go on queueing while the program runs.
    RunOne(job);
  }
  EndGroup();
}

void EventRunner::EndGroup() {
  if (!m_pLeader) return;
  // The kill at the end of a running program's grace reached its whole
  // group, and was said: the leader's destructor reaps what is left.
  if (m_bGroupKilled) {
    m_pLeader.reset();
    return;
  }
  m_pLeader->Terminate();
  std::chrono::steady_clock::time_point stopTime;
  std::string by;
  // Only the time and the name are needed: Run gets here only once the stop flag is set. The grace
  // counts from Stop, not from here, so if the last program took 2 s of the 3 to end, what it left
  // running gets 1 s.
  Stopping(&stopTime, &by);
  while (!m_pLeader->GroupEnded()) {
    if (std::chrono::steady_clock::now() - stopTime >= kGrace) {
      m_pLeader->Kill();
      Report("what " + m_Settings.execProgram + " started still ran " + std::to_string(kGrace.count()) +
             " s after " + by + "; killed it");
      break;
    }
    std::this_thread::sleep_for(kStopLook);
  }
  m_pLeader.reset();
}

bool EventRunner::Stopping(std::chrono::steady_clock::time_point* since, std::string* by) {
  std::lock_guard lock(m_Mutex);
  *since = m_StopTime;
  *by = m_strStopBy;
  return m_bStopping;
}

void EventRunner::RunOne(const Job& job) {
  const std::string& program = m_Settings.execProgram;
  std::unique_ptr<ChildProcess> joined;
  try {
    // On the first start the leader is null, so this program leads a new group. If the start
    // throws, the leader stays as it was, and the next event tries again.
    joined = std::make_unique<ChildProcess>(m_Settings.execPath, job.event, job.environment, m_pLeader.get());
  } catch (const std::runtime_error& e) {
    Report("cannot run " + program + " for " + job.event + ": " + e.what());
    return;
  }
  // The first program leads the group of every later one, until the end.
  if (!m_pLeader) m_pLeader = std::move(joined);
  ChildProcess* child = joined ? joined.get() : m_pLeader.get();
  const auto started = std::chrono::steady_clock::now();
  bool hungReported = false;
  bool asked = false;  // to end, at the stop
  for (;;) {
    // Each wait lasts at most 100 ms, which bounds how late a stop is noticed. The end is looked
    // at before the stop, so a program that has ended is never reported as killed.
    if (std::optional<ChildEnd> end = child->Wait(kStopLook)) {
      std::string failure = DescribeFailure(*end);
      if (!failure.empty()) Report(program + " " + failure + " for " + job.event);
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!hungReported && now - started >= kHungReport) {
      Report(program + " still running after " + std::to_string(kHungReport.count()) + " s for " + job.event +
             "; later events wait for it");
      hungReported = true;
    }
    std::chrono::steady_clock::time_point stopTime;
    std::string by;
    const bool stopping = Stopping(&stopTime, &by);
    // Asked once, not on every turn of the loop. The request goes to the whole group, so it also
    // reaches what earlier programs left running.
    if (stopping && !asked) {
      child->Terminate();
      asked = true;
    }
    if (stopping && now - stopTime >= kGrace) {
      child->Kill();
      // Tells EndGroup that the grace is used up, so it neither waits nor reports a second time.
      m_bGroupKilled = true;
      Report(program + " still running " + std::to_string(kGrace.count()) + " s after " + by + "; killed it (it ran for " +
             job.event + ")");
      return;  // reaped by its destructor, or the leader's
    }
  }
}

}  // namespace ndcli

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

void Report(const std::string& line) { std::fprintf(stderr, "netdetect: %s\n", line.c_str()); }

}  // namespace

EventRunner::EventRunner(const Settings& settings)
    : m_Settings(settings), m_Worker([this] { Run(); }) {}

EventRunner::~EventRunner() {
  if (m_Worker.joinable()) Stop("");
}

void EventRunner::Hand(const WatchEvent& event) {
  const std::string name = EventName(event.kind);
  const std::string reason =
      event.kind == EventKind::kInternetUnavailable ? NotReachableReason(event.facts, m_Settings) : "";
  Job job{name,
          {{"NETDETECT_EVENT", name},
           {"NETDETECT_SERVER", AnsweringServer(event, m_Settings)},
           {"NETDETECT_REASON", reason},
           {"NETDETECT_LEVEL", EventLevel(event, m_Settings)},
           {"NETDETECT_TIME", LocalTimeIso(event.when)}}};
  {
    std::lock_guard lock(m_Mutex);
    m_Waiting.Push(std::move(job));
  }
  m_Changed.notify_one();
}

void EventRunner::Stop(const std::string& why) {
  size_t dropped = 0;
  {
    std::lock_guard lock(m_Mutex);
    m_bStopping = true;
    m_StopTime = std::chrono::steady_clock::now();
    m_strStopBy = why.empty() ? "the end of watch" : why;
    dropped = m_Waiting.Clear();
  }
  m_Changed.notify_one();
  if (dropped != 0) {
    Report(std::to_string(dropped) + " waiting event(s) dropped on " + (why.empty() ? "the end" : why) + ", " +
           m_Settings.execProgram + " not run for them");
  }
  m_Worker.join();
}

void EventRunner::Run() {
  for (;;) {
    Job job;
    size_t dropped = 0;
    {
      std::unique_lock lock(m_Mutex);
      m_Changed.wait(lock, [this] { return m_bStopping || !m_Waiting.empty(); });
      if (m_bStopping) return;
      job = std::move(*m_Waiting.Pop());
      dropped = m_Waiting.TakeDropped();
    }
    if (dropped != 0) {
      Report(std::to_string(dropped) + " event(s) dropped while " + m_Settings.execProgram + " ran: at most " +
             std::to_string(kMaxWaiting) + " wait");
    }
    RunOne(job);
  }
}

bool EventRunner::Stopping(std::chrono::steady_clock::time_point* since, std::string* by) {
  std::lock_guard lock(m_Mutex);
  *since = m_StopTime;
  *by = m_strStopBy;
  return m_bStopping;
}

void EventRunner::RunOne(const Job& job) {
  const std::string& program = m_Settings.execProgram;
  std::unique_ptr<ChildProcess> child;
  try {
    child = std::make_unique<ChildProcess>(m_Settings.execPath, job.event, job.environment);
  } catch (const std::runtime_error& e) {
    Report("cannot run " + program + " for " + job.event + ": " + e.what());
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  bool hungReported = false;
  for (;;) {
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
    if (Stopping(&stopTime, &by) && now - stopTime >= kGrace) {
      child->Kill();
      Report(program + " still running " + std::to_string(kGrace.count()) + " s after " + by + "; killed it (it ran for " +
             job.event + ")");
      return;  // the child's destructor reaps it
    }
  }
}

}  // namespace ndcli

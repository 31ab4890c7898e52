// One updating line on the terminal while a check or a wait takes longer
// than a moment: which server is being probed, and how; in a wait, between
// the module's passes, what the last pass found. Never on a pipe, never with
// --json (the caller decides: see ProgressLine::Wanted).
//
// Threading: the line's own thread reads the facts and writes standard error;
// it ends when the ProgressLine is destroyed, which erases the line.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <host/probe_outcomes.h>

#include "settings.h"

namespace ndcli {

class ProgressLine {
 public:
  // True when both standard output and standard error are terminals and the
  // output is for people, with no traces interleaved on standard error.
  static bool Wanted(const Settings& settings);

  // What the line says once a pass has ended, from that pass's facts; none
  // for a check, which ends with its one pass.
  using Between = std::function<std::string(const ndhost::ProbeFacts&)>;

  ProgressLine(const ndhost::ProbeOutcomes& outcomes, const Settings& settings, Between between = nullptr);
  // The same, with the facts from `facts` (called on the line's thread).
  using Facts = std::function<ndhost::ProbeFacts()>;
  ProgressLine(Facts facts, const Settings& settings, Between between = nullptr);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

 private:
  void Run();

  const Facts m_Facts;
  const Settings& m_Settings;
  const Between m_Between;
  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  bool m_bStop = false;
  std::thread m_Thread;  // last: starts once the fields above exist
};

}  // namespace ndcli

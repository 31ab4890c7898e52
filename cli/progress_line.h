// One updating line on the terminal while a check takes longer than a
// moment: which server is being probed, and how. Never on a pipe, never with
// --json (the caller decides: see ProgressLine::Wanted).
//
// Threading: the line's own thread reads the facts and writes standard error;
// it ends when the ProgressLine is destroyed, which erases the line.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "settings.h"
#include "trace_facts.h"

namespace ndcli {

class ProgressLine {
 public:
  // True when both standard output and standard error are terminals and the
  // output is for people, with no traces interleaved on standard error.
  static bool Wanted(const Settings& settings);

  ProgressLine(const TraceFacts& facts, const Settings& settings);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

 private:
  void Run();

  const TraceFacts& m_Facts;
  const Settings& m_Settings;
  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  bool m_bStop = false;
  std::thread m_Thread;  // last: starts once the fields above exist
};

}  // namespace ndcli

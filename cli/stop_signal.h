// SIGINT and SIGTERM as a readable file descriptor: the handler only writes
// one byte to a pipe, and the main thread, which polls the pipe, does the
// shutdown itself.
//
// Ownership: one instance at a time; the destructor restores the default
// actions and closes the pipe.
#pragma once

#include <signal.h>

namespace ndcli {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Readable once a stop signal arrived.
  int fd() const { return m_nRead; }
  // The signal mask to wait with (ppoll): the stop signals are blocked in
  // this thread and in every thread started after the constructor, and
  // arrive only while this thread waits with this mask.
  const sigset_t* WaitMask() const { return &m_Previous; }
  // The signal that arrived, 0 for none yet.
  static int received();

 private:
  int m_nRead = -1;
  sigset_t m_Previous;
};

}  // namespace ndcli

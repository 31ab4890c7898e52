// Windows only: one run of a process, told apart from a later process with
// the same id (the system hands ids out again quickly) by its start time.
// What a run leaves for a later one to clean up (a module copy, the record
// of a registry change) is marked with it.
//
// Threading: free functions without shared state.
#pragma once

#include <cstdint>

namespace ndhost {

struct ProcessRun {
  uint32_t pid = 0;
  uint64_t started = 0;  // the process's creation time, in 100 ns since 1601
  bool operator==(const ProcessRun& other) const { return pid == other.pid && started == other.started; }
};

ProcessRun ThisProcessRun();
// False once the run has ended. A process that this user may not look at
// counts as running: what it left is its own to clean up.
bool StillRuns(const ProcessRun& run);

}  // namespace ndhost

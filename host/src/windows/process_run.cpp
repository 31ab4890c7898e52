#include "host/process_run.h"

#include <windows.h>

namespace ndhost {

namespace {

uint64_t StartOf(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

}  // namespace

ProcessRun ThisProcessRun() { return {GetCurrentProcessId(), StartOf(GetCurrentProcess())}; }

bool StillRuns(const ProcessRun& run) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, run.pid);
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  // An ended process stays open to those that hold it: its id is not free yet.
  const bool runs = StartOf(process) == run.started && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return runs;
}

}  // namespace ndhost

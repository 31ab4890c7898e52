// A program that netdetect watch runs for an event: found once before the
// module is loaded, then started once per event with one argument and a few
// variables added to the command's own environment. Never through a shell.
// Its standard input is the null device; standard output and standard error
// are the command's own.
//
// The system part lives in cli/posix/ or cli/windows/, one file each.
//
// Threading: a ChildProcess belongs to the thread that started it.
// Ownership: the destructor of a child still running kills it and reaps it,
// so no child outlives its owner unnoticed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ndcli {

// The file that runs for `name`, found as a command would be: a name with a
// directory separator as it stands, any other on PATH. Throws UsageError
// naming the program when nothing runnable is found.
std::string FindProgram(const std::string& name);

// How a child ended.
struct ChildEnd {
  bool killed = false;  // by a signal (Linux) or terminated (Windows)
  int code = 0;         // the exit status, or the signal number
};

// Kills at once the process group of the programs started (Linux): for a
// process that ends at once, from any thread; async-signal-safe.
void KillStartedPrograms();

// "exited with status 3", "was killed by SIGKILL": words for a failure
// report. Empty for a child that exited with status 0.
std::string DescribeFailure(const ChildEnd& end);

class ChildProcess {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Starts `path` (from FindProgram) with the one argument `argument`, the
  // command's environment and `added` over it, in the process group of
  // `group` (which must outlive it), or with none in a group of its own
  // that it leads. Throws std::runtime_error when the system refuses.
  //
  // A leader stays unreaped once ended, until it is destroyed: its number
  // stays its group's, so that Terminate and Kill reach what its group's
  // programs left running, and never a stranger. Its destructor kills the
  // group. (Windows: the group is a job object, which the system ends with
  // watch too, however watch ends.)
  ChildProcess(const std::string& path, const std::string& argument, const Environment& added,
               const ChildProcess* group = nullptr);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits at most `timeout` for the end; empty while the child still runs.
  std::optional<ChildEnd> Wait(std::chrono::milliseconds timeout);
  // Asks the child's group to end (SIGTERM; on Windows nothing: there a
  // console program has no request of its own).
  void Terminate();
  // Ends the child's group, at once.
  void Kill();
  // True once nothing of the child's group but an unreaped leader runs.
  bool GroupEnded() const;

 private:
  struct System;
  std::unique_ptr<System> m_pSystem;
  std::optional<ChildEnd> m_End;
};

}  // namespace ndcli

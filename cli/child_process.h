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

// "exited with status 3", "was killed by SIGKILL": words for a failure
// report. Empty for a child that exited with status 0.
std::string DescribeFailure(const ChildEnd& end);

class ChildProcess {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Starts `path` (from FindProgram) with the one argument `argument`, the
  // command's environment and `added` over it. Throws std::runtime_error
  // when the system refuses.
  ChildProcess(const std::string& path, const std::string& argument, const Environment& added);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits at most `timeout` for the end; empty while the child still runs.
  std::optional<ChildEnd> Wait(std::chrono::milliseconds timeout);
  // Ends the child and whatever it started in its group, at once.
  void Kill();

 private:
  struct System;
  std::unique_ptr<System> m_pSystem;
  std::optional<ChildEnd> m_End;
};

}  // namespace ndcli

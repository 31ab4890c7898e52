// The registry values the module reads, as the command sets them for one
// run: --registry FILE and the dial-up switch (--no-dialup, dialup = false).
//
// On Linux the registry is this process's own (win32/registry.h): what the
// command sets is seen by its module and ends with the process. On Windows
// it is the machine's, read by the module that ships through the system and
// seen by every host of the module: the switch is set there for the run and
// put back as it was, and a registry file is refused, since the command
// must not rewrite the machine's registry. There a record beside the
// switch says what it was and which runs set it, so that a run that was
// killed leaves it for the next run to put back. Lives in cli/posix/ or
// cli/windows/.
//
// Threading: main thread, but PutBackMachineChanges from any thread.
// Ownership: the DialupSwitch puts the value back when destroyed, after
// the module is unloaded.
#pragma once

#include <memory>
#include <string>

namespace ndcli {

// Throws UsageError naming the file and line of a bad value, or, on Windows,
// saying how to set the values there.
void ApplyRegistryFile(const std::string& path);

// Whether ApplyRegistryFile takes a file here (Linux) or refuses every one
// (Windows): the help offers --registry only where it is taken.
extern const bool kRegistryFileTaken;

// Puts back what runs that ended without doing so (killed) left set; a
// live run's change is left to it. Called before the module is loaded.
void PutBackWhatEndedRunsLeft();

// For a way out that skips the destructors (the process ends next): puts
// the switch back now, if this run set it. Any thread, any number of times.
void PutBackMachineChanges();

class DialupSwitch {
 public:
  // Sets the switch; throws UsageError when it cannot (on Windows, without
  // administrator rights).
  DialupSwitch();
  ~DialupSwitch();
  DialupSwitch(const DialupSwitch&) = delete;
  DialupSwitch& operator=(const DialupSwitch&) = delete;

  struct Saved;  // what to put back

 private:
  std::unique_ptr<Saved> m_pSaved;
};

}  // namespace ndcli

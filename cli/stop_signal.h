// The main thread's wait in netdetect watch and wait. It ends when a stop request
// arrives (Ctrl-C, and SIGTERM and SIGHUP or the console's Ctrl-Break, close,
// logoff and shutdown events, depending on the system), when another thread calls
// Wake, when a notice of address changes arrives, when standard output is
// closed by its reader, or when the timeout passes. The request only sets a flag and wakes
// the wait; the main thread does the shutdown itself.
//
// The system part lives in cli/posix/ or cli/windows/, one file each.
//
// Threading: construct, Wait and destroy on the main thread; Wake from any
// thread while the instance lives. Ownership: one instance at a time; after
// the destructor the stop requests stay blocked on Linux (one that comes
// then has nothing left to stop) and get the system's handling on Windows.
#pragma once

#include <chrono>
#include <string>

namespace ndcli {

class AddressChanges;

// The status of a command that a stop request ended at once, without
// unloading the module: a second request, or one that came while the
// command already stopped for another reason (a time-out, lost output).
inline constexpr int kExitEndedAtOnce = 6;

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Ends the current or the next Wait early.
  void Wake();
  static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();
  // Until a stop request, a Wake or, with `changes` available, a notice of
  // it; at most `timeout` (kForever: no limit).
  void Wait(std::chrono::milliseconds timeout, const AddressChanges* changes = nullptr);

  // The command's stop began (for a request or any other reason): from now
  // on any stop request ends the process at once with `status`, after
  // ending what watch --exec started (Linux).
  static void EndAtSecondRequest(int status);

  // True once a stop request arrived.
  static bool Received();
  // True once a Wait saw that standard output can take nothing more (its
  // reader went away); never on Windows, where the next write tells.
  static bool OutputClosed();
  // What asked to stop, as people call it ("SIGINT", "Ctrl-C"); empty before.
  static std::string ReceivedName();
};

}  // namespace ndcli

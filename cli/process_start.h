// What the command sets for itself before anything else runs, whatever the
// program that started it left: the signal dispositions it relies on and
// the standard descriptors. Lives in cli/posix/ or cli/windows/.
//
// Threading: call once, first thing on the main thread.
#pragma once

#include <string>

namespace ndcli {

// Empty when the command can go on; else the one line that says why not
// (standard output is closed: nothing it answers could be read).
const char* TakeProcessDefaults();

// The descriptors the command may need open at once: the module's sockets
// and its threads' handles, the command's pipes and notices, the programs
// of watch --exec.
inline constexpr long kLeastOpenFiles = 32;

// Empty when the process's resource limits let the command run (a soft
// limit below its needs is raised where the hard one allows); else the one
// line that names the limit, so that a limit is said as one and never as a
// verdict about the network.
std::string ResourceShortage();

// What follows a refusal of memory, address space or a thread met on the
// way (the module's load, a thread of the command's own): the limit is said
// as a limit, never as a fault of the file or a verdict about the network.
inline constexpr const char* kResourceLimitTooLow = "a resource limit of this process (ulimit -v, ulimit -n) is too low";

}  // namespace ndcli

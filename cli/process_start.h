// What the command sets for itself before anything else runs, whatever the
// program that started it left: the signal dispositions it relies on and
// the standard descriptors. Lives in cli/posix/ or cli/windows/.
//
// Threading: call once, first thing on the main thread.
#pragma once

namespace ndcli {

// Empty when the command can go on; else the one line that says why not
// (standard output is closed: nothing it answers could be read).
const char* TakeProcessDefaults();

}  // namespace ndcli

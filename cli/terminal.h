// Whether the command talks to a person at a terminal. Lives in cli/posix/
// or cli/windows/.
#pragma once

namespace ndcli {

// True when standard output and standard error are both terminals that take
// the progress line's controls: carriage return and "\033[K" (erase to the
// end of the line). Call it before the progress line's thread starts.
bool OutputsAreTerminals();
// True when standard error is a terminal (a person reads what it says).
bool ErrorsAreTerminal();

}  // namespace ndcli

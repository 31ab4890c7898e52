// Whether what the command printed reached its standard output. A check
// whose answer was lost (a full disk, a closed descriptor) must not pass
// for one that was written, and a watch whose reader went away is asked to
// stop like one that got Ctrl-C.
//
// Threading: the main thread, which prints the answers.
#pragma once

#include <string>

namespace ndcli {

// The status of a command whose answer could not be written.
inline constexpr int kExitOutputFailed = 74;

// Flushes standard output. False once any write to it failed, with the
// system's words for the first failure seen here in `why`.
bool FlushStandardOutput(std::string* why);

}  // namespace ndcli

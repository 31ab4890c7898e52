// The command from its words: `argv` holds `argc` words, the program's
// first, each UTF-8. The system's entry point (cli/posix/main.cpp,
// cli/windows/main.cpp) hands them over: on Windows taken from the wide
// command line, never the ANSI one, which cannot hold every name a user's
// files have.
//
// Threading: the main thread, once.
#pragma once

namespace ndcli {

// The exit status.
int CommandMain(int argc, char** argv);

}  // namespace ndcli

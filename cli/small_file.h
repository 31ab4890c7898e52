// The whole of a small text file the command is given (its configuration
// file, a registry file): opened without waiting (a FIFO would hold the open
// until a writer came, a terminal until a line), taken only when it is a
// regular file, and read only up to kSmallFileBound (a device such as
// /dev/zero never ends). Lives in cli/posix/ or cli/windows/.
//
// Threading: free function without shared state.
#pragma once

#include <cstddef>
#include <string>

namespace ndcli {

inline constexpr size_t kSmallFileBound = 1024 * 1024;
inline constexpr const char* kSmallFileBoundText = "1 MiB";

// The file's bytes into `text`; false with the reason in `problem`
// ("it is a directory", "not a regular file", "larger than 1 MiB", or the
// system's words), which reads after "cannot read it: ".
bool ReadSmallFile(const std::string& path, std::string* text, std::string* problem);

// True when something is there under `path`.
bool PathExists(const std::string& path);

}  // namespace ndcli

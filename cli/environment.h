// A variable of the command's environment as UTF-8 text: on Windows read
// from the wide environment, never the ANSI one, which cannot hold every
// name a user's folders have. Lives in cli/posix/ or cli/windows/.
//
// Threading: free function; the environment is not changed while the
// command runs.
#pragma once

#include <optional>
#include <string>

namespace ndcli {

// Nothing when unset or empty.
std::optional<std::string> EnvironmentValue(const char* name);

}  // namespace ndcli

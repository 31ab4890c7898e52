// The one kind of failure that ends the command with status 2 before anything
// ran: bad options, a bad configuration file, a module file that cannot be
// loaded. The message is one line that names the problem and what to do.
#pragma once

#include <stdexcept>
#include <string>

namespace ndcli {

class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

inline constexpr int kExitUsage = 2;
// 3 and 4 are verdicts (verdict.h); this one a failure of the command itself.
inline constexpr int kExitFailure = 5;

}  // namespace ndcli

// The one kind of failure that ends the command with status 2 before anything
// ran: bad options, a bad configuration file, a module file that cannot be
// loaded. The message is one line that names the problem and what to do,
// in one style for all of them:
//
//   netdetect check: unknown option '--sever' (did you mean '--server'?); see 'netdetect check --help'
//
// The problem comes first; where to read on follows (the command's help for
// the command line, the manual page's section for a file), unless the
// problem says itself what to do.
#pragma once

#include <stdexcept>
#include <string>

namespace ndcli {

enum class See {
  kHelp,          // the command's own --help
  kConfigFile,    // CONFIGURATION FILE in the manual
  kRegistryFile,  // REGISTRY FILE in the manual
  kNothing,       // the problem says what to do
};

// The manual as it ships on this system: the manual page netdetect(1), or
// netdetect.html beside netdetect.exe in the Windows archive. Defined with
// the other facts of where things are, in cli/posix/config_paths.cpp or
// cli/windows/config_paths.cpp.
extern const char* const kManual;

class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& problem, See see = See::kHelp)
      : std::runtime_error(problem), m_See(see) {}
  See see() const { return m_See; }

 private:
  See m_See;
};

// The line for `problem` of the command `command` ("check"; empty before a
// command was found), without its newline.
std::string UsageLine(const std::string& command, const std::string& problem, See see);

inline constexpr int kExitUsage = 2;
// 3 and 4 are verdicts (verdict.h); this one a failure of the command itself.
inline constexpr int kExitFailure = 5;

}  // namespace ndcli

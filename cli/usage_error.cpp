/*
 * Builds the one line that reports a failed command: its name, the problem, then where to read on,
 * which the See value picks or leaves out.
 */
#include "usage_error.h"

namespace ndcli {

std::string UsageLine(const std::string& command, const std::string& problem, See see) {
  const std::string name = command.empty() ? "netdetect" : "netdetect " + command;
  std::string line = name + ": " + problem;
  switch (see) {
    case See::kHelp: return line + "; see '" + name + " --help'";
    case See::kConfigFile: return line + "; see CONFIGURATION FILE in " + kManual;
    case See::kRegistryFile: return line + "; see REGISTRY FILE in " + kManual;
    case See::kNothing: break;
  }
  return line;
}

}  // namespace ndcli

/*
 * Builds the list of candidate configuration files from the environment alone, the user's before
 * the system's, without looking at the disk.
 */
#include <cstdlib>

#include "config_file.h"
#include "usage_error.h"

namespace ndcli {

const char* const kManual = "netdetect(1)";

std::vector<std::string> ConfigSearchPaths() {
  std::vector<std::string> paths;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // An empty variable counts as unset, or the path would begin at the root.
  if (xdg != nullptr && *xdg != '\0') {
    paths.push_back(std::string(xdg) + "/netdetect/config.toml");
  } else if (home != nullptr && *home != '\0') {
    paths.push_back(std::string(home) + "/.config/netdetect/config.toml");
  }
  paths.push_back("/etc/netdetect/config.toml");
  return paths;
}

}  // namespace ndcli

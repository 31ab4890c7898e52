/*
 * Lists the places to look for config.toml, the user's folder before the machine-wide one, leaving
 * out unset or empty variables.
 */
#include <cstdlib>

#include "config_file.h"

namespace ndcli {

std::vector<std::string> ConfigSearchPaths() {
  std::vector<std::string> paths;
  for (const char* folder : {"APPDATA", "ProgramData"}) {
    const char* path = std::getenv(folder);
    if (path != nullptr && *path != '\0') paths.push_back(std::string(path) + "\\netdetect\\config.toml");
  }
  return paths;
}

}  // namespace ndcli

/*
 * Lists where a config file may be, the user's folder before the machine's, skipping a folder
 * whose variable has no value.
 */
#include "config_file.h"
#include "environment.h"
#include "usage_error.h"

namespace ndcli {

const char* const kManual = "netdetect.html";

std::vector<std::string> ConfigSearchPaths() {
  std::vector<std::string> paths;
  for (const char* folder : {"APPDATA", "ProgramData"}) {
    if (std::optional<std::string> path = EnvironmentValue(folder)) paths.push_back(*path + "\\netdetect\\config.toml");
  }
  return paths;
}

}  // namespace ndcli

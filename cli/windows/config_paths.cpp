#include <cstdlib>

#include "config_file.h"
#include "usage_error.h"

namespace ndcli {

const char* const kManual = "netdetect.html";

std::vector<std::string> ConfigSearchPaths() {
  std::vector<std::string> paths;
  for (const char* folder : {"APPDATA", "ProgramData"}) {
    const char* path = std::getenv(folder);
    if (path != nullptr && *path != '\0') paths.push_back(std::string(path) + "\\netdetect\\config.toml");
  }
  return paths;
}

}  // namespace ndcli

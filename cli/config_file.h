// The configuration file (TOML): where it is looked for and what it may say.
//
//   servers = ["http://192.0.2.1/", "http://192.0.2.2:8080/"]
//   proxy = "192.0.2.8:3128"            # for every URL without its own
//   probes = ["connect", "http"]
//   dialup = false                      # never load the dial-up library
//   [proxies]                           # per URL
//   "http://192.0.2.1/" = "192.0.2.9:8080"
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ndcli {

// The values as written; checking URLs and proxies is settings.cpp's job, so
// that the command line and the file share one set of checks and messages.
struct ConfigFile {
  std::string path;  // empty when no file was found
  std::vector<std::string> servers;
  bool hasServers = false;
  std::optional<std::string> proxy;
  std::map<std::string, std::string> proxies;
  std::vector<std::string> probes;
  bool hasProbes = false;
  std::optional<bool> dialup;
  // The line of each key ("servers"; "proxies.URL" for a URL's proxy).
  std::map<std::string, int> lines;

  // "configuration file PATH:LINE: KEY", for a message about a key's value.
  std::string Where(const std::string& key) const;
};

// The file named by --config (which must exist), or else the first of
// ConfigSearchPaths that exists; none at all is an empty ConfigFile.
// Throws UsageError for an unreadable or malformed file, an unknown key or a
// value of the wrong type.
ConfigFile LoadConfig(const std::optional<std::string>& explicitPath);

// The paths searched when --config is not given, in order: the user's, then
// the machine's. Lives in cli/posix/ ($XDG_CONFIG_HOME/netdetect/config.toml,
// ~/.config when unset, then /etc/netdetect/config.toml) or cli/windows/
// (%APPDATA%\netdetect\config.toml, then %ProgramData%\netdetect\config.toml).
std::vector<std::string> ConfigSearchPaths();

}  // namespace ndcli

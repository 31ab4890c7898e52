/*
 * Turns a TOML file into a ConfigFile, checking key names and value types but not whether a URL or
 * a proxy makes sense. LoadConfig picks the path, reads the text whole, parses it and passes each
 * top-level pair to ReadKey, which fills the matching field and notes the key's line.
 * ConfigFile::Where looks those lines up later, for messages about a value. A problem found on the
 * way is thrown as UsageError, so a caller never gets a half-filled ConfigFile.
 */
#include "config_file.h"

#include <toml++/toml.h>

#include "small_file.h"
#include "usage_error.h"

namespace ndcli {

namespace {

std::string ReadWhole(const std::string& path) {
  std::string text;
  std::string problem;
  if (!ReadSmallFile(path, &text, &problem)) {
    throw UsageError("configuration file " + path + ": cannot read it (" + problem +
                     "); fix it or name another with --config",
                     See::kNothing);
  }
  return text;
}

// Never returns, so callers may use the node pointer right after their null check.
[[noreturn]] void Malformed(const std::string& path, const toml::source_region& where,
                            const std::string& problem) {
  throw UsageError("configuration file " + path + ":" + std::to_string(where.begin.line) + ": " + problem,
                   See::kConfigFile);
}

std::string StringValue(const std::string& path, const toml::node& node, const std::string& key) {
  const auto* value = node.as_string();
  if (value == nullptr) Malformed(path, node.source(), "'" + key + "' must be a string");
  return value->get();
}

std::vector<std::string> StringList(const std::string& path, const toml::node& node,
                                    const std::string& key) {
  const auto* array = node.as_array();
  if (array == nullptr) Malformed(path, node.source(), "'" + key + "' must be a list of strings");
  std::vector<std::string> values;
  // An element of another type is reported under the list's key but with the element's own line;
  // an empty list gives an empty vector.
  for (const toml::node& element : *array) values.push_back(StringValue(path, element, key));
  return values;
}

void ReadKey(ConfigFile& config, const std::string& key, const toml::node& value) {
  const std::string& path = config.path;
  config.lines[key] = static_cast<int>(value.source().begin.line);
  if (key == "servers") {
    config.servers = StringList(path, value, key);
    // Tells servers = [] from an absent key, since the vector is empty in both cases.
    config.hasServers = true;
  } else if (key == "proxy") {
    config.proxy = StringValue(path, value, key);
  } else if (key == "probes") {
    config.probes = StringList(path, value, key);
    config.hasProbes = true;
  } else if (key == "dialup") {
    const auto* flag = value.as_boolean();
    if (flag == nullptr) Malformed(path, value.source(), "'dialup' must be true or false");
    config.dialup = flag->get();
  } else if (key == "proxies") {
    const auto* table = value.as_table();
    if (table == nullptr) Malformed(path, value.source(), "'proxies' must be a table URL = \"HOST:PORT\"");
    for (const auto& [url, proxy] : *table) {
      const std::string name = "proxies." + std::string(url.str());
      config.proxies[std::string(url.str())] = StringValue(path, proxy, name);
      config.lines[name] = static_cast<int>(proxy.source().begin.line);
    }
  } else {
    Malformed(path, value.source(),
              "unknown key '" + key + "' (known: servers, proxy, proxies, probes, dialup)");
  }
}

}  // namespace

std::string ConfigFile::Where(const std::string& key) const {
  const auto line = lines.find(key);
  const std::string at = line != lines.end() ? ":" + std::to_string(line->second) : "";
  return "configuration file " + path + at + ": " + key;
}

ConfigFile LoadConfig(const std::optional<std::string>& explicitPath) {
  ConfigFile config;
  if (explicitPath) {
    config.path = *explicitPath;
  } else {
    for (const std::string& candidate : ConfigSearchPaths()) {
      // The first path that exists settles the search: if it cannot be read or parsed, that is an
      // error and later candidates are not tried.
      if (PathExists(candidate)) {
        config.path = candidate;
        break;
      }
    }
    if (config.path.empty()) return config;
  }

  std::string text = ReadWhole(config.path);
  toml::table root;
  try {
    root = toml::parse(text, config.path);
  } catch (const toml::parse_error& e) {
    Malformed(config.path, e.source(), "not valid TOML: " + std::string(e.description()));
  }
  // toml::table iterates in key order, not file order, so of two bad keys the one that sorts first
  // is reported: probes before servers, wherever they stand.
  for (const auto& [key, value] : root) ReadKey(config, std::string(key.str()), value);
  return config;
}

}  // namespace ndcli

// The start of every JSON object the command prints: the format's version
// and the command that printed it. The version goes up only when a key
// changes its meaning or goes away; new keys keep it. The format is written
// down in packaging/netdetect-json.schema.json, installed beside the manual.
#pragma once

#include <nlohmann/json.hpp>

namespace ndcli {

// 2: an attempt's "result" is "no_reply" for a request that no reply
// followed (1 said "answered"), and "internet"."reachable" means the level
// full (1: the module's own answer, now "module_available").
inline constexpr int kJsonVersion = 2;

// An object whose first keys are "version" and "command"; the keys added
// later keep the order they are added in.
inline nlohmann::ordered_json JsonObject(const char* command) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["version"] = kJsonVersion;
  object["command"] = command;
  return object;
}

}  // namespace ndcli

/*
 * Copies an environment variable's value out, an empty one told as absent.
 */
#include "environment.h"

#include <cstdlib>

namespace ndcli {

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace ndcli

// The registry values the module reads: the one way a host-side program (the
// netdetect command) puts a value where the module of its process will find
// it. The registry is the process's own on both systems: nothing outlives it.
//
// Threading: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace ndhost {

enum class RegistryRoot { kLocalMachine, kCurrentUser, kClassesRoot, kUsers };

struct RegistryValue {
  RegistryRoot root = RegistryRoot::kLocalMachine;
  std::string keyPath;  // backslash-separated, below the root
  std::string name;
  std::variant<uint32_t, std::string> data;  // a DWORD or a text
};

// Sets the value, creating its key and every key above it. keyPath holds no
// empty key name.
void SetRegistryValue(const RegistryValue& value);

}  // namespace ndhost

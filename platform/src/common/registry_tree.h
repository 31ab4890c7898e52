// Both sides of the platform layer, Linux and Windows.
// Internal to the platform: how values get into the registry tree
// (registry.cpp), shared by the test seams and RegSetValueExA.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "win32/registry.h"

namespace win32::detail {

struct RegistryValue {
  DWORD type;
  std::vector<BYTE> data;  // as RegQueryValueExA hands it out
};

struct RegistryEntry {
  HKEY root;           // one of the predefined roots
  std::string path;    // backslash-separated, no empty names, any case
  std::string name;    // value name, any case
  RegistryValue value;
};

inline RegistryValue DwordValue(DWORD value) {
  RegistryValue result{REG_DWORD, std::vector<BYTE>(sizeof value)};
  std::memcpy(result.data.data(), &value, sizeof value);
  return result;
}

// REG_SZ with its terminating zero.
inline RegistryValue StringValue(const std::string& text) {
  const char* bytes = text.c_str();
  return RegistryValue{REG_SZ, std::vector<BYTE>(bytes, bytes + text.size() + 1)};
}

// Sets every entry, creating keys as needed, under one hold of the tree's lock.
void AddRegistryValues(const std::vector<RegistryEntry>& entries);

}  // namespace win32::detail

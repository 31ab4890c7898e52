// Both sides of the platform layer, Linux and Windows.
// Internal to the platform: how values get into the registry tree
// (registry.cpp), shared by the test seams and RegSetValueExA.
#pragma once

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

RegistryValue DwordValue(DWORD value);
RegistryValue StringValue(const std::string& text);  // REG_SZ with its terminating zero

// Sets every entry, creating keys as needed, under one hold of the tree's lock.
void AddRegistryValues(const std::vector<RegistryEntry>& entries);

}  // namespace win32::detail

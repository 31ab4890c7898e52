// Internal to the platform: what the registry's test seams count. Each twin
// (linux/registry.cpp, windows/registry.cpp) keeps the counts under its own lock
// and answers ReadRegistryCounts; the seams that read them are shared
// (registry_counts.cpp).
#pragma once

#include "win32/registry.h"

namespace win32::detail {

// RegOpenKeyExA's calls since the registry was last cleared.
struct RegistryOpens {
  int calls = 0;
  REGSAM lastAccess = 0;  // the access the last of them asked for

  void Count(REGSAM access) {
    ++calls;
    lastAccess = access;
  }
};

struct RegistryCounts {
  RegistryOpens opens;
  int openKeys;  // opened or created, and not yet closed
};

// The counts as they stand, read under the twin's lock.
RegistryCounts ReadRegistryCounts();

}  // namespace win32::detail

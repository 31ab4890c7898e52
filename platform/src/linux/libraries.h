// Linux side of the platform layer.
// Internal to the platform: how a built-in "system library" makes itself
// known. Each library's file registers it from a namespace-scope static
// initialiser:
//
//   const bool registered = (win32::detail::RegisterBuiltinLibrary(
//       "sensapi.dll", {{"IsNetworkAlive", win32::test::Fn(&IsNetworkAlive)}}), true);
//
// The registry is built on first use, so the order of static initialisation
// across files does not matter.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "win32/kernel.h"

namespace win32::detail {

// Adds (or replaces) a built-in library; its name is matched case-insensitively,
// its function names exactly. RestoreLibraries returns to the set registered here.
void RegisterBuiltinLibrary(const std::string& name,
                            std::vector<std::pair<std::string, FARPROC>> exports);

}  // namespace win32::detail

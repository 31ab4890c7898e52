// Test seams of the registry tree (win32/registry.h). The module never
// includes this header.
#pragma once

#include <string>

#include "registry.h"
#include "test_seams.h"

namespace win32::test {

// Set a value, creating its key and every key above it.
void SetRegistryDword(HKEY root, const std::string& path, const std::string& name, DWORD value);
void SetRegistryString(HKEY root, const std::string& path, const std::string& name,
                       const std::string& value);
// Creates a key (and the keys above it) with no values.
void CreateRegistryKey(HKEY root, const std::string& path);
namespace raw {
// Empties the tree; keys open at that moment then answer ERROR_KEY_DELETED.
void ClearRegistry();
}  // namespace raw

// A registry of the test's own: empty while it lives (values set through the
// calls above land in it), emptied again on destruction.
class EmptyRegistry : Scope {
 public:
  EmptyRegistry() { raw::ClearRegistry(); }
  ~EmptyRegistry() { raw::ClearRegistry(); }
  // Empties it now, as at construction.
  void Clear() { raw::ClearRegistry(); }
};

// How often RegOpenKeyExA was called since the registry was last emptied, and the
// access mask of the last call (0 before any).
int RegistryOpenCount();
REGSAM LastRegistryOpenAccess();
// Keys opened with RegOpenKeyExA and not yet closed.
int OpenRegistryKeyCount();

}  // namespace win32::test

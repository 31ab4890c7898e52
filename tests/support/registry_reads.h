// Reads of the registry as the module makes them, for tests that check what
// reached it.
#pragma once

#include <string>

#include <win32/registry.h>

namespace ndtest {

// Opens with KEY_READ, queries, closes: the query's result, and on success
// the value's type and bytes.
win32::LONG Query(win32::HKEY root, const char* path, const char* name, win32::DWORD* type,
                  std::string* bytes);
// A value that must be a DWORD (a failure of the test otherwise).
win32::DWORD QueryDword(win32::HKEY root, const char* path, const char* name);

}  // namespace ndtest

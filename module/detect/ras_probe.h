// The registry switch that forbids loading the dial-up library.
#pragma once

#include <win32/registry.h>

// Reads a 32-bit value into *value; leaves it unchanged when the key cannot
// be opened. The caller sets *value before the call.
void ReadRegistryDword(win32::HKEY root, const char* subKey, const char* valueName,
                       win32::DWORD* value);

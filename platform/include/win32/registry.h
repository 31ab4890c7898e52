// The registry (advapi32), over an in-process tree. Nothing persists: the tree
// starts empty in every process and is filled by the tests
// (win32/registry_seams.h) or through RegCreateKeyExA and RegSetValueExA (the
// host stand-in's SetRegistryValue). Key and value names are matched case-insensitively;
// key paths use backslash separators.
// Threading: every function may be called from any thread; one lock guards
// the tree and the open keys.
#pragma once

#include <cstdint>

#include "kernel.h"

namespace win32 {

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

// The predefined roots, with the values (sign-extended in 64-bit) Windows uses.
inline HKEY const HKEY_CLASSES_ROOT =
    reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000000)));
inline HKEY const HKEY_CURRENT_USER =
    reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000001)));
inline HKEY const HKEY_LOCAL_MACHINE =
    reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000002)));
inline HKEY const HKEY_USERS =
    reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000003)));

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;

// Opens `subKey` (null or "" opens `key` itself again) below `key`, a root or
// an open key. options must be 0. The access mask is not checked: any mask
// opens, and a key opened for reading may be written (the last mask is kept
// for tests). Results: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
// ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER.
LONG WINAPI RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* out);

// Reads value `name` (null or "" is the key's default value). With a null
// `data`, *cbData (when not null) gets the size. A buffer smaller than the
// value: ERROR_MORE_DATA, *cbData the size needed, nothing copied. REG_SZ data
// holds its terminating zero and counts it. `reserved` must be null.
// Results: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA,
// ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, ERROR_KEY_DELETED (the key
// was removed while open).
LONG WINAPI RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type,
                             BYTE* data, DWORD* cbData);

// Opens `subKey`, creating it and the keys above it when missing.
// *disposition: REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
LONG WINAPI RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass,
                            DWORD options, REGSAM access, void* security, HKEY* out,
                            DWORD* disposition);
// Sets value `name` of an open key to `cbData` bytes of `type`.
LONG WINAPI RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type,
                           const BYTE* data, DWORD cbData);

// Closes an open key; a root answers ERROR_SUCCESS and stays usable.
LONG WINAPI RegCloseKey(HKEY key);

}  // namespace win32

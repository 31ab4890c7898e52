/*
 * Reads single registry values for test checks: Query opens, reads and closes the key on each
 * call, and QueryDword builds on it, reporting a failed read or another type as a non-fatal test
 * failure.
 */
#include "support/registry_reads.h"

#include <cstring>

#include <gtest/gtest.h>

namespace ndtest {

using namespace win32;

LONG Query(HKEY root, const char* path, const char* name, DWORD* type, std::string* bytes) {
  HKEY key = nullptr;
  LONG opened = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
  if (opened != ERROR_SUCCESS) return opened;
  BYTE data[64] = {};
  // The buffer's capacity going in, the value's length coming out.
  DWORD size = sizeof data;
  LONG result = RegQueryValueExA(key, name, nullptr, type, data, &size);
  if (result == ERROR_SUCCESS) bytes->assign(reinterpret_cast<char*>(data), size);
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCloseKey(key)));
  return result;
}

DWORD QueryDword(HKEY root, const char* path, const char* name) {
  DWORD type = REG_NONE;
  std::string bytes;
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(Query(root, path, name, &type, &bytes)))
      << path << "\\" << name;
  EXPECT_EQ(REG_DWORD, type);
  DWORD value = 0;
  // The checks above do not return, so after a failed query bytes is empty here and the answer
  // stays 0.
  if (bytes.size() == sizeof value) std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

}  // namespace ndtest

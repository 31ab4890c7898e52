// Linux side of the platform layer.
// GetVersion and GetVersionExA, answering the version the test seams set.
#include <cstring>
#include <mutex>

#include "process_lock.h"
#include "win32/test_seams.h"

namespace win32 {
namespace {

// The default is NT 6.1, build 7601.
struct Version {
  DWORD platformId = VER_PLATFORM_WIN32_NT;
  DWORD major = 6;
  DWORD minor = 1;
  DWORD build = 7601;
  bool fails = false;
};
detail::ProcessLock versionMutex;
Version version;  // guarded by versionMutex

// The extended structure (OSVERSIONINFOEXA) adds service pack, suite and
// product fields after the basic 148 bytes; they are answered as zeros.
constexpr DWORD kVersionInfoExSize = 156;

}  // namespace

DWORD WINAPI GetVersion() {
  std::lock_guard lock(versionMutex);
  DWORD result = (version.major & 0xFF) | (version.minor & 0xFF) << 8 | (version.build & 0x7FFF) << 16;
  if (version.platformId != VER_PLATFORM_WIN32_NT) result |= 0x80000000;
  return result;
}

BOOL WINAPI GetVersionExA(OSVERSIONINFOA* info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOA) && size != kVersionInfoExSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::lock_guard lock(versionMutex);
  if (version.fails) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;  // leaves the structure untouched
  }
  info->dwMajorVersion = version.major;
  info->dwMinorVersion = version.minor;
  info->dwBuildNumber = version.build;
  info->dwPlatformId = version.platformId;
  info->szCSDVersion[0] = '\0';
  if (size == kVersionInfoExSize) {
    std::memset(reinterpret_cast<char*>(info) + sizeof(OSVERSIONINFOA), 0,
                kVersionInfoExSize - sizeof(OSVERSIONINFOA));
  }
  return TRUE;
}

void test::raw::SetVersion(DWORD platformId, DWORD major, DWORD minor) {
  std::lock_guard lock(versionMutex);
  version.platformId = platformId;
  version.major = major;
  version.minor = minor;
}

void test::raw::SetVersionFails(bool fails) {
  std::lock_guard lock(versionMutex);
  version.fails = fails;
}

void test::raw::ResetVersion() {
  std::lock_guard lock(versionMutex);
  version = Version{};
}

}  // namespace win32

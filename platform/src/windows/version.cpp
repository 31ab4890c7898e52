// Windows side of the platform layer.
// GetVersion and GetVersionExA: the system's answer, unless a test seam set
// another.
#include <mutex>
#include <optional>

#include "process_lock.h"
#include "win32/kernel.h"
#include "win32/test_seams.h"

namespace win32 {
using LayerVersionInfo = OSVERSIONINFOA;
}  // namespace win32

#include "layout_check.h"
#include "system.h"

// GetVersionExA below hands the caller's structure to the system through a cast, with no copy
// between, so the size and the place of each field must be the same on both sides.
ND_SAME_SIZE(win32::LayerVersionInfo, ::OSVERSIONINFOA);
ND_SAME_FIELD(win32::LayerVersionInfo, ::OSVERSIONINFOA, dwOSVersionInfoSize);
ND_SAME_FIELD(win32::LayerVersionInfo, ::OSVERSIONINFOA, dwMajorVersion);
ND_SAME_FIELD(win32::LayerVersionInfo, ::OSVERSIONINFOA, dwMinorVersion);
ND_SAME_FIELD(win32::LayerVersionInfo, ::OSVERSIONINFOA, dwBuildNumber);
ND_SAME_FIELD(win32::LayerVersionInfo, ::OSVERSIONINFOA, dwPlatformId);
ND_SAME_FIELD(win32::LayerVersionInfo, ::OSVERSIONINFOA, szCSDVersion);

namespace win32 {
namespace {

// Has no build number: under a fake version both calls keep reporting the system's own build.
struct SeamVersion {
  DWORD platformId;
  DWORD major;
  DWORD minor;
};

// The two settings are independent: fails touches GetVersionExA alone, and GetVersion goes on
// answering while it is set.
struct VersionSeams {
  detail::ProcessLock mutex;
  std::optional<SeamVersion> fake;  // guarded by mutex
  bool fails = false;               // guarded by mutex
};
VersionSeams seams;

}  // namespace

// GetVersion is deprecated in the Windows headers, not in the system.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
DWORD WINAPI GetVersion() {
  const DWORD real = ::GetVersion();
  std::lock_guard lock(seams.mutex);
  if (!seams.fake) return real;
  // Major goes in the low byte, minor in the next, and the build bits stay the system's: 5.1 over
  // a real 0x1DB10106 gives 0x1DB10105. The mask also drops the real top bit, so the next line
  // alone decides it from the fake platform.
  DWORD result = (seams.fake->major & 0xFF) | (seams.fake->minor & 0xFF) << 8 | (real & 0x7FFF0000);
  if (seams.fake->platformId != VER_PLATFORM_WIN32_NT) result |= 0x80000000;
  return result;
}

BOOL WINAPI GetVersionExA(LayerVersionInfo* info) {
  {
    // Tested before the system is asked, so a set failure wins over a fake version. The lock is
    // not held during the system call.
    std::lock_guard lock(seams.mutex);
    if (seams.fails) {
      ::SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;  // leaves the structure untouched
    }
  }
  // Runs under a fake version too: the caller must still fill in dwOSVersionInfoSize, and the
  // build number and szCSDVersion come from here.
  if (!::GetVersionExA(reinterpret_cast<::OSVERSIONINFOA*>(info))) return FALSE;
  std::lock_guard lock(seams.mutex);
  if (seams.fake) {
    info->dwPlatformId = seams.fake->platformId;
    info->dwMajorVersion = seams.fake->major;
    info->dwMinorVersion = seams.fake->minor;
  }
  return TRUE;
}
#pragma GCC diagnostic pop

void test::raw::SetVersion(DWORD platformId, DWORD major, DWORD minor) {
  std::lock_guard lock(seams.mutex);
  seams.fake = SeamVersion{platformId, major, minor};
}

void test::raw::SetVersionFails(bool fails) {
  std::lock_guard lock(seams.mutex);
  seams.fails = fails;
}

void test::raw::ResetVersion() {
  std::lock_guard lock(seams.mutex);
  seams.fake.reset();
  seams.fails = false;
}

}  // namespace win32

// Both sides of the platform layer, Linux and Windows.
#include "release_observer.h"

#include <atomic>

#include "win32/test_seams.h"

namespace win32 {
namespace {
std::atomic<test::ReleaseObserver> g_ReleaseObserver{nullptr};
}  // namespace

void test::raw::SetReleaseObserver(ReleaseObserver observer) { g_ReleaseObserver.store(observer); }

void detail::ObserveRelease(const char* call, HANDLE handle, const char* library) {
  if (test::ReleaseObserver observer = g_ReleaseObserver.load()) observer(call, handle, library);
}

}  // namespace win32

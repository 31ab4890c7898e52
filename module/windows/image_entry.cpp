// The image entry of the Windows DLL. One address has two callers:
//  - the system loader, with (instance, reason 0 to 3, reserved), for process
//    and thread attach and detach;
//  - the host, with (root, reason, address of the result), after it found the
//    address in the PE header as a host finds every module's entry.
// The loader's calls go on to the runtime's own DLL start-up: it runs the
// static constructors on process attach (the module's tables are built by
// them, and its C++ exception support needs the runtime set up) and the
// destructors on detach. Every other call is the host's and goes to the
// module's entry.
//
// On the detach of a FreeLibrary (not of the process's end, whose reserved
// argument is set), once the destructors ran, the runtime's emergency
// exception pool is given back too: linked statically, the runtime is this
// image's, and nothing else frees the pool, about 19 kB at every unload.
//
// A call is the loader's when its first argument is this image's own base
// address and its reason is a loader's: a host passes its root object, never
// the module's image, so a host that calls with reason 0 to 3 reaches the
// module's entry (which answers 1) instead of tearing down the runtime.
#include <hostapi/abi.h>

#include "plugin/entry_point.h"

// The runtime's DLL start-up routine, the image entry it would otherwise be.
extern "C" hostapi::tBOOL NDENTRY DllMainCRTStartup(void* instance, hostapi::tDWORD reason,
                                                    void* reserved);

// The linker's symbol at this image's base address.
extern "C" const char __ImageBase;

// The runtime's release of what it keeps for the life of the image.
namespace __gnu_cxx {
void __freeres() noexcept;
}  // namespace __gnu_cxx

namespace {
constexpr hostapi::tDWORD kProcessDetach = 0;     // DLL_PROCESS_DETACH
constexpr hostapi::tDWORD kLastLoaderReason = 3;  // DLL_THREAD_DETACH
}  // namespace

extern "C" hostapi::tBOOL NDENTRY NetDetectImageEntry(void* first, hostapi::tDWORD reason,
                                                     void* third) {
  if (first == &__ImageBase && reason <= kLastLoaderReason) {
    const hostapi::tBOOL result = DllMainCRTStartup(first, reason, third);
    if (reason == kProcessDetach && third == nullptr) __gnu_cxx::__freeres();
    return result;
  }
  return NetDetectEntryPoint(static_cast<hostapi::tRoot*>(first), reason,
                             static_cast<hostapi::tDWORD*>(third));
}

// The functions the host offers to the module through ResolveImport. Some
// of them (HostNow, StringToBuffer, BufferToString) take no object, so they
// cannot find their host from an argument; HostTrace may name a null object.
// Each host therefore claims one of a fixed pool of function sets, each set
// bound to its pool index at compile time, and the set forwards to whichever
// host holds that index. A host claims its index for its whole life.
//
// Threading: claiming and releasing are safe from any thread; the functions
// themselves are called by the module from any thread.
#pragma once

#include <hostapi/abi.h>

namespace ndhost {

class Host;

inline constexpr int kMaxLiveHosts = 32;

enum class Import { kTrace, kNow, kStringToBuffer, kBufferToString };

// The lowest free index, or -1 when kMaxLiveHosts hosts live.
int ClaimImportSet(Host* host);
void ReleaseImportSet(int set);
hostapi::tFn ImportFunction(int set, Import which);

}  // namespace ndhost

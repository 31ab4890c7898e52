// Windows side of the platform layer.
// The list of the events and threads the layer made and has not
// closed (kernel_objects.cpp), which the thread calls (threads.cpp) add to
// and the handle seam counts.
#pragma once

#include <set>

#include "win32/kernel.h"

namespace win32::detail {

using HandleEntry = std::set<HANDLE>::node_type;

// The entry of a handle not made yet, empty when there is no memory for it:
// made before the handle, so that a handle exists exactly when it is listed
// (a thread never runs without the handle its caller was given).
HandleEntry NewHandleEntry() noexcept;

// Lists `handle` (null: nothing) in `entry`; listing allocates nothing.
HANDLE RememberHandle(HANDLE handle, HandleEntry entry);

}  // namespace win32::detail

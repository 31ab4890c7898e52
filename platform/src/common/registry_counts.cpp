// The registry's counting test seams, the same over both twins.
#include "registry_counts.h"

#include "win32/registry_seams.h"

namespace win32 {

int test::RegistryOpenCount() { return detail::ReadRegistryCounts().opens.calls; }

REGSAM test::LastRegistryOpenAccess() { return detail::ReadRegistryCounts().opens.lastAccess; }

int test::OpenRegistryKeyCount() { return detail::ReadRegistryCounts().openKeys; }

}  // namespace win32

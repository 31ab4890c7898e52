// Windows only: a test seam of how the layer finds the system's libraries
// in the system folder (the Linux stand-in has no folders to look in).
#pragma once

#include "test_seams.h"

namespace win32::test {

namespace raw {
void SetLibrarySearchFlagsUnknown(bool unknown);
}  // namespace raw

// While it lives, LoadLibraryA goes the way it goes on a system whose loader
// does not know LOAD_LIBRARY_SEARCH_SYSTEM32: the full path under the system
// folder.
class LibrarySearchFlagsUnknown : Scope {
 public:
  LibrarySearchFlagsUnknown() { raw::SetLibrarySearchFlagsUnknown(true); }
  ~LibrarySearchFlagsUnknown() { raw::SetLibrarySearchFlagsUnknown(false); }
};

}  // namespace win32::test

// Windows hands a process neither signal dispositions nor descriptor
// numbers that a later file could take: nothing to set. A closed output is
// found at the first write (see OutputFailed in main).
#include "process_start.h"

namespace ndcli {

const char* TakeProcessDefaults() { return ""; }

// Windows sets no per-process limit of handles below the command's needs.
std::string ResourceShortage() { return ""; }

}  // namespace ndcli

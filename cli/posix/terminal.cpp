#include "terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace ndcli {

// TERM=dumb names a terminal that takes no controls (an editor's shell
// buffer, a serial console).
bool OutputsAreTerminals() {
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
}

bool ErrorsAreTerminal() { return isatty(STDERR_FILENO); }

}  // namespace ndcli

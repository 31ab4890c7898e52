#include "terminal.h"

#include <unistd.h>

namespace ndcli {

bool OutputsAreTerminals() { return isatty(STDOUT_FILENO) && isatty(STDERR_FILENO); }

bool ErrorsAreTerminal() { return isatty(STDERR_FILENO); }

}  // namespace ndcli

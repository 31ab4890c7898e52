// The start of watch's and wait's shutdown after a stop request: what was
// printed is flushed (a second request ends the process without stdio's
// help), a second request from now on ends the process at once with the
// status the command documents for a stop, and a person at a terminal is
// told that the shutdown may wait for the probe under way, and how long.
//
// Threading: the main thread, once its wait saw the request.
#pragma once

#include <host/host.h>

namespace ndcli {

// The bound of one probe of the module: a connection attempt to a server
// that never answers it.
inline constexpr int kProbeBoundSeconds = 21;

void BeginStopping(ndhost::Host& host, int status);

}  // namespace ndcli

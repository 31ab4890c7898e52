// The one entry of watch's and wait's shutdown, whatever began it (a stop
// request, wait's time-out or its event, lost output, a failed
// subscription): what was printed is flushed (a request from now on ends
// the process without stdio's help), any stop request from now on ends the
// process at once with kExitEndedAtOnce and ends what watch --exec
// started, and a person at a terminal is told that the shutdown may wait
// for the probe under way, and how long.
//
// Threading: the main thread, once its wait saw the request.
#pragma once

#include <host/host.h>

namespace ndcli {

// The bound of one probe of the module: a connection attempt to a server
// that never answers it.
inline constexpr int kProbeBoundSeconds = 21;

void BeginStopping(ndhost::Host& host);

}  // namespace ndcli

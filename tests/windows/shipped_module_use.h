// The shipped netdetect.dll used once through the host stand-in, as a host
// would: loaded, one object made, its first reading of the address table and
// one IsInetAvailable under `policy`, then closed and unloaded; checked on
// the way (gtest failures of the calling test).
#pragma once

#include <functional>
#include <optional>

#include <host/policy.h>
#include <hostapi/errors.h>

namespace ndtest {

// IsInetAvailable's answer, none when no object was made. `whileOpen` runs
// after it, before the close.
std::optional<hostapi::tERROR> UseShippedModuleOnce(const ndhost::Policy& policy,
                                     const std::function<void()>& whileOpen = {});

}  // namespace ndtest

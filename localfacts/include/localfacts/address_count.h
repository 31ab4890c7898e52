// How many IPv4 addresses the system's address table holds, read as the
// module reads it (iphlpapi.dll's GetIpAddrTable): what a program on top of
// the host can say of the table beside the module's date of its last change.
//
// Threading: any thread.
#pragma once

#include <cstddef>
#include <optional>

namespace ndlocal {

// The number of rows of the IPv4 address table; nothing when it cannot be read.
std::optional<size_t> Ipv4AddressCount();

}  // namespace ndlocal

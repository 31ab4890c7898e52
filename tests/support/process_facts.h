// What the kernel says this process holds: its threads, its open
// descriptors, its netlink sockets and the files it has mapped (Linux /proc),
// for tests that prove nothing of the module outlives an object or an
// unload.
#pragma once

#include <string>
#include <vector>

namespace ndtest {

// Threads of this process now (a sanitizer's helper thread counted from the
// first call on).
int ThreadCount();
// What each open descriptor of this process names ("socket:[123]",
// "/proc/1/task", "anon_inode:[eventfd]", ...), one entry per descriptor.
std::vector<std::string> OpenDescriptors();
// Netlink sockets of this process (of any namespace).
int NetlinkSocketCount();
// Whether a mapping of this process names a file whose path holds `part`.
bool Mapped(const std::string& part);

}  // namespace ndtest

// Whether this process may use ICMP at all, as the module's echo probe would:
// an unanswered echo and one that was never sent trace alike, so a program
// on top of the host asks this before it reads an ICMP failure.
//
// Threading: any thread.
#pragma once

#include <string>

namespace ndlocal {

// Empty when this process can open what the module's ICMP probe opens;
// otherwise why not, in words.
std::string IcmpUnusableReason();

}  // namespace ndlocal

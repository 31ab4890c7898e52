// The fake tick count of the test seams, shared by both sides of the layer.
// A fake count only answers GetTickCount; a virtual clock also drives Sleep
// and the time-outs of the waits, which then end when the count has moved on
// far enough, and only because a test moved it.
#pragma once

#include <functional>
#include <optional>

#include "win32/kernel.h"

namespace win32::detail {

// The fake count while a test has set one; nothing while the count is real.
std::optional<DWORD> FakeTicks();

// A block of `milliseconds` (neither 0 nor INFINITE) on the virtual clock:
// calls `attempt` (a real wait of about a millisecond that answers whether
// what the caller waits for has come) until it answers true or the virtual
// count has moved `milliseconds` past its reading at the call. Answers
// nothing when no virtual clock runs, so that the caller waits in real time;
// else whether `attempt` succeeded before the virtual time-out.
std::optional<bool> OnVirtualClock(DWORD milliseconds, const std::function<bool()>& attempt);

}  // namespace win32::detail

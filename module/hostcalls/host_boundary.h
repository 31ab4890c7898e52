// Where the host's calls enter the module. No C++ exception may go back out
// into the host: running out of memory in the module's own strings and
// vectors (std::bad_alloc), or any other exception of the standard library,
// is caught at the entry, traced at level 200 with the entry's name, and
// answered with the code that entry gives for a failure of its own.
#pragma once

#include <exception>
#include <utility>

#include <hostapi/trace_texts.h>

#include "hostcalls/trace.h"

// Traces an exception caught at `entry` (on behalf of `object`).
inline void TraceCaught(const void* object, const char* entry, const std::exception& caught) {
  Trace(object, hostapi::trace::kCaughtAtEntry, entry, caught.what());
}

// Answers what `body` answers, or `failure` when it throws.
template <typename Result, typename Body>
Result AnswerAtEntry(const void* object, const char* entry, Result failure, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& caught) {
    TraceCaught(object, entry, caught);
    return failure;
  }
}

// The one way the module reports what it does: the host's trace function.
#pragma once

#include <hostapi/abi.h>

// Trace levels in use.
enum TraceLevel : hostapi::tDWORD {
  kTraceFatal = 200,
  kTraceError = 300,
  kTraceAbsent = 350,  // notable absences
  kTraceLifecycle = 400,
  kTraceDetail = 500,
  kTraceData = 600,
};

// Traces through the host: object is the object named (the NetDetect object,
// or the root). `format` is always a literal of the module: outside text
// (URLs, host names, peer data) is passed only as a "%s" value, never as a
// format. Answers 0x80000040 without a root or a trace function.
hostapi::tERROR Trace(const void* object, hostapi::tDWORD level, const char* format, ...);

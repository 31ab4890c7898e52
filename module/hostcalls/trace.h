// The one way the module reports what it does: the host's trace function.
#pragma once

#include <hostapi/abi.h>
#include <hostapi/trace_texts.h>

// Traces through the host: object is the object named (the NetDetect object,
// or the root). A null object names the root: a Detector whose object was
// closed from one of its own thread's handlers has no owner left, and its
// thread's last traces name the module's root instead. `format` is always a literal of the module: outside text
// (URLs, host names, peer data) is passed only as a "%s" value, never as a
// format. Answers 0x80000040 without a root or a trace function.
hostapi::tERROR Trace(const void* object, hostapi::tDWORD level, const char* format, ...);

// Traces one of the module's named texts at its level, with its values.
template <typename... Values>
hostapi::tERROR Trace(const void* object, const hostapi::tTraceText& text, Values... values) {
  return Trace(object, text.level, text.format, values...);
}

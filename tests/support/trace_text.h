// The text the host records for one of the module's named traces with the
// given values, formatted by the host's own formatter: tests name the trace
// they expect instead of spelling its text.
#pragma once

#include <string>
#include <type_traits>

#include <hostapi/host.h>
#include <hostapi/trace_texts.h>

namespace ndhost {
class Host;
}

namespace ndtest {

namespace trace = hostapi::trace;

std::string FormatTraceValues(const char* format, ...);

namespace detail {
inline const char* TraceValue(const std::string& text) { return text.c_str(); }
template <typename T>
std::enable_if_t<!std::is_convertible_v<T, std::string> || std::is_pointer_v<T>, T> TraceValue(T value) {
  return value;
}
}  // namespace detail

// std::string values are passed as their characters, others as they are.
template <typename... Values>
std::string TraceText(const hostapi::tTraceText& text, const Values&... values) {
  return FormatTraceValues(text.format, detail::TraceValue(values)...);
}

// The fixed start of a named trace: its format up to the first value.
inline std::string TraceHead(const hostapi::tTraceText& text) {
  const std::string format = text.format;
  return format.substr(0, format.find('%'));
}

// The host's trace function, as the module gets it through ResolveImport.
hostapi::tHostTrace ResolveHostTrace(ndhost::Host& host);

}  // namespace ndtest

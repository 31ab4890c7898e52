// The one way the module reports what it does: the host's trace function.
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

#include <hostapi/abi.h>
#include <hostapi/trace_texts.h>

// Traces through the host: object is the object named (the NetDetect object,
// or the root). A null object names the root: a Detector whose object was
// closed from one of its own thread's handlers has no owner left, and its
// thread's last traces name the module's root instead. `format` is always a literal of the module: outside text
// (URLs, host names, peer data) is passed only as a "%s" value, never as a
// format. Answers 0x80000040 without a root or a trace function.
hostapi::tERROR Trace(const void* object, hostapi::tDWORD level, const char* format, ...);

namespace trace_values {

// True when there are as many values as declared and each converts to the
// type declared in its place without losing anything (no narrowing).
template <typename Declared, typename Given>
inline constexpr bool kFit = false;
template <typename... Declared, typename... Given>
  requires(sizeof...(Declared) == sizeof...(Given))
inline constexpr bool kFit<std::tuple<Declared...>, std::tuple<Given...>> =
    (requires { Declared{std::declval<Given>()}; } && ...);

}  // namespace trace_values

// Traces one of the module's named texts at its level, with exactly the
// values it declares, each passed to the host as its declared type.
template <typename... Declared, typename... Given>
  requires trace_values::kFit<typename hostapi::TraceText<Declared...>::Tuple, std::tuple<Given...>>
hostapi::tERROR Trace(const void* object, const hostapi::TraceText<Declared...>& text, Given&&... values) {
  using Tuple = typename hostapi::TraceText<Declared...>::Tuple;
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return Trace(object, text.level, text.format, std::tuple_element_t<I, Tuple>{values}...);
  }(std::index_sequence_for<Given...>{});
}

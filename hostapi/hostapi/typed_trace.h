// A trace of the contract as a typed message: its level, its format, and the
// types of every value it carries, in order: first one per conversion of the
// format, then those the host reads that the text does not show (Extra<T>).
// Each trace is declared once (trace_texts.h); the module's Trace takes
// exactly those values, the host reads them back with ReadValues, and a
// format whose conversions do not match the declared types does not compile.
#pragma once

#include <cstdarg>
#include <cstring>
#include <tuple>

#include "abi.h"

namespace hostapi {

// What every trace is, whatever it carries: what the host and tests take
// where they compare only formats or levels.
struct tTraceText {
  tDWORD level;
  const char* format;
};

// True when a trace's format is this text's (the module's literal and the
// host's name are different copies of the same characters).
inline bool IsTrace(const char* format, const tTraceText& text) {
  return format != nullptr && std::strcmp(format, text.format) == 0;
}

// A value a trace carries after those its format shows.
template <typename T>
struct Extra {};

namespace trace_detail {

template <typename T>
struct Value {
  using Type = T;
  static constexpr bool kShown = true;
};
template <typename T>
struct Value<Extra<T>> {
  using Type = T;
  static constexpr bool kShown = false;
};

// A value travels as one of three types, each one that a variadic call
// passes unchanged and that the host's formatter reads for its conversions:
// 'i' int (%d, %i, %terr: tERROR is int32_t), 'u' unsigned (%u, %x, %X, %o),
// 's' const char* (%s). Any other declared type is 0 and never fits.
template <typename T>
inline constexpr char kKind = 0;
template <>
inline constexpr char kKind<int> = 'i';
template <>
inline constexpr char kKind<unsigned> = 'u';
template <>
inline constexpr char kKind<const char*> = 's';

// The kind of the conversion after the '%' at `p`, `p` moved past it. Flags,
// a width and a precision are allowed; '*', length modifiers and other
// conversions are no part of the contract: 0.
consteval char ConversionKind(const char*& p) {
  if (p[0] == 't' && p[1] == 'e' && p[2] == 'r' && p[3] == 'r') {
    p += 4;
    return 'i';
  }
  while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p;
  }
  const char conversion = *p;
  if (conversion != '\0') ++p;
  switch (conversion) {
    case 'd':
    case 'i': return 'i';
    case 'u':
    case 'x':
    case 'X':
    case 'o': return 'u';
    case 's': return 's';
    default: return 0;
  }
}

// True when the conversions of `format` are, in order, those of `kinds` (a
// zero-ended list of the shown values' kinds).
consteval bool ConversionsAre(const char* format, const char* kinds) {
  for (const char* p = format; *p != '\0';) {
    if (*p++ != '%') continue;
    if (*p == '%') {
      ++p;
      continue;
    }
    const char kind = ConversionKind(p);
    if (kind == 0 || kind != *kinds) return false;
    ++kinds;
  }
  return *kinds == '\0';
}

// True when every value has a type the contract carries, the extra values
// come after all shown ones, and the shown ones fit the format's conversions.
template <typename... Values>
consteval bool FormatFits(const char* format) {
  const char kinds[] = {kKind<typename Value<Values>::Type>..., '\0'};
  const bool shown[] = {Value<Values>::kShown..., false};
  char shownKinds[sizeof...(Values) + 1] = {};
  unsigned shownCount = 0;
  bool extraSeen = false;
  for (unsigned i = 0; i < sizeof...(Values); ++i) {
    if (kinds[i] == 0 || (shown[i] && extraSeen)) return false;
    extraSeen = extraSeen || !shown[i];
    if (shown[i]) shownKinds[shownCount++] = kinds[i];
  }
  return ConversionsAre(format, shownKinds);
}

template <typename T>
T Next(va_list& values) {
  return va_arg(values, T);
}

// Not constexpr: reached while a trace is declared, it stops the build.
inline void TheFormatDoesNotFitTheDeclaredValues() {}

}  // namespace trace_detail

template <typename... Values>
struct TraceText : tTraceText {
  // The values as they travel and as the host reads them, shown and extra.
  using Tuple = std::tuple<typename trace_detail::Value<Values>::Type...>;

  consteval TraceText(tDWORD level, const char* format) : tTraceText{level, format} {
    if (!trace_detail::FormatFits<Values...>(format)) trace_detail::TheFormatDoesNotFitTheDeclaredValues();
  }
};

// The values of a trace of `text` as the module passed them, each read as
// declared (the caller has matched the format with IsTrace); `values` stays
// whole.
template <typename... Values>
typename TraceText<Values...>::Tuple ReadValues(const TraceText<Values...>&, va_list values) {
  va_list own;
  va_copy(own, values);
  // A braced list reads its elements in order.
  typename TraceText<Values...>::Tuple read{trace_detail::Next<typename trace_detail::Value<Values>::Type>(own)...};
  va_end(own);
  return read;
}

}  // namespace hostapi

/*
 * Expands a printf-style format by handing one directive at a time to snprintf. FormatTrace copies
 * plain text, Parse checks a directive without touching the values, and AppendDirective then takes
 * the star values and the value from the shared va_list. The split matters because a value read
 * with the wrong type, or for a directive that is then refused, would put the later ones out of
 * step. Beyond printf it knows %terr, which prints an error code by name.
 */
#include "host/trace_format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <hostapi/errors.h>

namespace ndhost {

namespace {

// Widths and precisions beyond this are clamped: a trace line has no use for
// more, and a hostile value must not make the host allocate without bound.
constexpr int kMaxField = 1024;

enum class Length { kNone, kHH, kH, kL, kLL, kJ, kZ, kT, kBigL };

// For width and precision -1 means absent, which differs from 0: "%.0f" prints no decimals, while
// "%f" prints six. A star only sets its flag here; AppendDirective fills in the number.
struct Directive {
  std::string flags;
  int width = -1;
  int precision = -1;
  bool widthStar = false;
  bool precisionStar = false;
  Length length = Length::kNone;
  char conversion = 0;
};

int Clamp(int value) { return value > kMaxField ? kMaxField : value; }

// Formats one directive with its one value through snprintf.
template <typename T>
void Append(std::string& out, const Directive& d, const char* lengthText, T value) {
  // The directive is rebuilt from its parsed parts, so stars have become numbers and sizes are
  // clamped: "%*d" with width 5 becomes "%5d".
  std::string directive = "%" + d.flags;
  if (d.width >= 0) directive += std::to_string(d.width);
  if (d.precision >= 0) directive += "." + std::to_string(d.precision);
  directive += lengthText;
  directive += d.conversion;
  // Room for any directive at its widest field and precision but a floating
  // one with a huge value: one call in nearly every case.
  char small[3 * kMaxField];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The result is the full length without the terminator, even when the text was cut. A negative
  // result means failure, and the directive then adds nothing.
  int n = std::snprintf(small, sizeof small, directive.c_str(), value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  // A 5000-character %s comes here: 5001 bytes are reserved, the value is formatted again, and
  // 5000 are appended. Formatting twice works because the value was already taken from the
  // va_list.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), directive.c_str(), value);
#pragma GCC diagnostic pop
  out.append(big.data(), static_cast<size_t>(n));
}

void AppendSigned(std::string& out, const Directive& d, va_list& values) {
  switch (d.length) {
    // Types narrower than int arrive promoted to int, so they are read as int and then narrowed;
    // naming the narrow type in va_arg would be undefined.
    case Length::kHH: Append(out, d, "hh", static_cast<signed char>(va_arg(values, int))); break;
    case Length::kH: Append(out, d, "h", static_cast<short>(va_arg(values, int))); break;
    case Length::kL: Append(out, d, "l", va_arg(values, long)); break;
    case Length::kLL: Append(out, d, "ll", va_arg(values, long long)); break;
    case Length::kJ: Append(out, d, "j", va_arg(values, intmax_t)); break;
    case Length::kZ: Append(out, d, "z", va_arg(values, ptrdiff_t)); break;  // signed size_t
    case Length::kT: Append(out, d, "t", va_arg(values, ptrdiff_t)); break;
    default: Append(out, d, "", va_arg(values, int)); break;
  }
}

void AppendUnsigned(std::string& out, const Directive& d, va_list& values) {
  switch (d.length) {
    case Length::kHH: Append(out, d, "hh", static_cast<unsigned char>(va_arg(values, unsigned))); break;
    case Length::kH: Append(out, d, "h", static_cast<unsigned short>(va_arg(values, unsigned))); break;
    case Length::kL: Append(out, d, "l", va_arg(values, unsigned long)); break;
    case Length::kLL: Append(out, d, "ll", va_arg(values, unsigned long long)); break;
    case Length::kJ: Append(out, d, "j", va_arg(values, uintmax_t)); break;
    case Length::kZ: Append(out, d, "z", va_arg(values, size_t)); break;
    case Length::kT: Append(out, d, "t", va_arg(values, size_t)); break;  // unsigned ptrdiff_t
    default: Append(out, d, "", va_arg(values, unsigned)); break;
  }
}

void AppendError(std::string& out, hostapi::tERROR code) {
  if (const char* name = ErrorName(code)) {
    out += name;
    return;
  }
  // Ten characters and the terminator fit.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  out += text;
}

// Reads a number of at most kMaxField from the digits at `p`.
int ReadNumber(const char*& p) {
  // Clamping after each digit keeps the value at 1024 or less, so the next step reaches 10249 at
  // most and cannot overflow. "99999" gives 1024, and no digits at all give 0, as in "%.f".
  int value = 0;
  while (*p >= '0' && *p <= '9') value = Clamp(value * 10 + (*p++ - '0'));
  return value;
}

// Parses the directive after '%' at `p` without consuming any value; returns
// the character after it, or null when it is not a directive this formatter
// knows (then it must consume nothing).
const char* Parse(const char* p, Directive& d) {
  while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) d.flags += *p++;
  if (*p == '*') {
    d.widthStar = true;
    ++p;
  } else if (*p >= '0' && *p <= '9') {
    d.width = ReadNumber(p);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      d.precisionStar = true;
      ++p;
    } else {
      d.precision = ReadNumber(p);
    }
  }
  switch (*p) {
    // A doubled letter moves p twice, once inside the expression and once after it, so "hhd" ends
    // at 'd'.
    case 'h': d.length = p[1] == 'h' ? (++p, Length::kHH) : Length::kH; ++p; break;
    case 'l': d.length = p[1] == 'l' ? (++p, Length::kLL) : Length::kL; ++p; break;
    case 'j': d.length = Length::kJ; ++p; break;
    case 'z': d.length = Length::kZ; ++p; break;
    case 't': d.length = Length::kT; ++p; break;
    case 'L': d.length = Length::kBigL; ++p; break;
    default: break;
  }
  // The end of the text is tested separately because strchr also finds the terminator and would
  // accept it as a conversion.
  if (*p == '\0' || std::strchr("diouxXcspeEfFgGaA", *p) == nullptr) return nullptr;
  d.conversion = *p;
  const bool floating = std::strchr("eEfFgGaA", d.conversion) != nullptr;
  // Length modifiers that make no sense for the conversion: unknown.
  if (d.length == Length::kBigL && !floating) return nullptr;
  // Wide text such as "%ls" is refused here, since AppendDirective reads a plain char pointer.
  if (d.length != Length::kNone && std::strchr("csp", d.conversion) != nullptr) return nullptr;
  // 'l' is accepted for floating conversions, where it changes nothing: "%lf" reads a double just
  // like "%f".
  if (floating && d.length != Length::kNone && d.length != Length::kL && d.length != Length::kBigL)
    return nullptr;
  return p + 1;
}

// Formats a parsed directive, consuming its '*' values and its value.
void AppendDirective(std::string& out, Directive d, va_list& values) {
  if (d.widthStar) {
    // Values are taken in printf's order: width, precision, then the value itself.
    const int w = va_arg(values, int);
    if (w < 0) d.flags += '-';
    // A negative width means left-aligned, so -8 becomes the flag '-' and width 8. INT32_MIN has
    // no positive counterpart in an int and goes straight to the limit.
    d.width = w < 0 ? (w == INT32_MIN ? kMaxField : Clamp(-w)) : Clamp(w);
  }
  if (d.precisionStar) {
    const int prec = va_arg(values, int);
    // A negative precision counts as not given, and Append leaves -1 out.
    d.precision = prec < 0 ? -1 : Clamp(prec);
  }
  switch (d.conversion) {
    case 'd':
    case 'i': AppendSigned(out, d, values); return;
    case 'o':
    case 'u':
    case 'x':
    case 'X': AppendUnsigned(out, d, values); return;
    case 'c': Append(out, d, "", va_arg(values, int)); return;
    case 'p': Append(out, d, "", va_arg(values, void*)); return;
    case 's': {
      const char* text = va_arg(values, const char*);
      // The substitute is formatted like any other text, so width and precision apply to it:
      // "%.3s" prints "(nu".
      Append(out, d, "", text != nullptr ? text : "(null)");
      return;
    }
    default:
      if (d.length == Length::kBigL) Append(out, d, "L", va_arg(values, long double));
      else Append(out, d, "", va_arg(values, double));
      return;
  }
}

}  // namespace

const char* ErrorName(hostapi::tERROR code) {
  using namespace hostapi;
  struct Entry {
    tERROR code;
    const char* name;
  };
  static constexpr Entry kNames[] = {
      {errOK, "errOK"},
      {errNO_TRACE, "errNO_TRACE"},
      {errNO_ROOM, "errNO_ROOM"},
      {errNOT_SUPPORTED, "errNOT_SUPPORTED"},
      {errRESERVED_METHOD, "errRESERVED_METHOD"},
      {errBUFFER_TOO_SMALL, "errBUFFER_TOO_SMALL"},
      {errPARAMETER_INVALID, "errPARAMETER_INVALID"},
      {errINET_NOT_AVAILABLE, "errINET_NOT_AVAILABLE"},
      {errRECORD_MISMATCH, "errRECORD_MISMATCH"},
      {errRECORD_MISMATCH_ERROR, "errRECORD_MISMATCH_ERROR"},
      {errNO_ROOT, "errNO_ROOT"},
      {errOBJECT_DEFAULT, "errOBJECT_DEFAULT"},
      {errNO_DETECTOR, "errNO_DETECTOR"},
      {errSTRING_RANGE, "errSTRING_RANGE"},
      {errNOT_IMPLEMENTED, "errNOT_IMPLEMENTED"},
  };
  // The names are literals, so the returned pointer stays valid; null tells AppendError to print
  // the number instead.
  for (const Entry& entry : kNames)
    if (entry.code == code) return entry.name;
  return nullptr;
}

std::string FormatTrace(const char* format, va_list values) {
  if (format == nullptr) return "(null)";
  va_list copy;
  // Values are taken from a copy, which leaves the caller's list where it was. The helpers take it
  // by reference so that each continues where the last one stopped.
  va_copy(copy, values);
  std::string out;
  const char* p = format;
  while (*p != '\0') {
    const char* percent = std::strchr(p, '%');
    if (percent == nullptr) {
      out += p;
      break;
    }
    out.append(p, static_cast<size_t>(percent - p));
    if (percent[1] == '%') {
      out += '%';
      p = percent + 2;
      continue;
    }
    // Has to precede Parse, which would read 't' as a length, refuse it before 'e' and leave the
    // text unexpanded. The match is exact, so no flags or width may stand between '%' and "terr".
    if (std::strncmp(percent + 1, "terr", 4) == 0) {
      AppendError(out, static_cast<hostapi::tERROR>(va_arg(copy, int32_t)));
      p = percent + 5;
      continue;
    }
    Directive d;
    const char* next = Parse(percent + 1, d);
    if (next == nullptr) {
      // No value is consumed, so "%q %d" with 7 gives "%q 7". A lone '%' at the end of the format
      // also comes here.
      out += '%';  // copied as it stands; the text after it follows as plain text
      p = percent + 1;
      continue;
    }
    AppendDirective(out, d, copy);
    p = next;
  }
  va_end(copy);
  return out;
}

}  // namespace ndhost

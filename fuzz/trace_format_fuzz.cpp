// The host's trace formatter against hostile formats and values. A va_list
// cannot be made up portably, so each format holds one directive built from
// the input (flags, width, precision and length modifier as written or as
// '*', a conversion known or not, or %terr) between literal texts, and the
// call passes exactly the values that directive names, then one canary
// string that a final "%s" must print. Known directives must print what the
// C library prints for the same directive (widths and precisions clamped to
// 1024); unknown ones are copied as they stand and consume nothing. Texts
// from the input are also passed as "%s" values, which print literally.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <host/trace_format.h>
#include <hostapi/trace_texts.h>

#include "fuzz_check.h"

namespace {

constexpr int kMaxField = 1024;
// The most one directive may print besides a "%s" text: a width or precision
// of kMaxField and the digits of the largest long double.
constexpr size_t kMaxDirectiveText = 2 * kMaxField + 4 * kMaxField;
constexpr char kCanary[] = "<canary>";
constexpr const char* kLengths[] = {"", "hh", "h", "l", "ll", "j", "z", "t", "L"};
// Known conversions, then letters this formatter does not know (%n among them).
constexpr char kConversions[] = "diouxXcspeEfFgGaAnqkwyCSbm";

std::string Format(const char* format, ...) {
  va_list values;
  va_start(values, format);
  std::string text = ndhost::FormatTrace(format, values);
  va_end(values);
  return text;
}

// What the C library prints for `directive` and `value`.
// Printed once into room for the most a directive prints; a longer "%s"
// text is printed again into a string of its size.
template <typename T>
std::string Printed(const std::string& directive, T value) {
  char printed[kMaxDirectiveText + 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::snprintf(printed, sizeof printed, directive.c_str(), value);
  FUZZ_CHECK(n >= 0);
  if (static_cast<size_t>(n) < sizeof printed) return std::string(printed, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), directive.c_str(), value);
#pragma GCC diagnostic pop
  text.resize(static_cast<size_t>(n));
  return text;
}

int Clamp(int value) { return value > kMaxField ? kMaxField : value; }

// Text without '%', so that it adds no directive of its own, and without a
// NUL, which would end the format.
std::string Literal(FuzzedDataProvider& in) {
  std::string text = in.ConsumeRandomLengthString(64);
  for (char& c : text)
    if (c == '%' || c == '\0') c = '_';
  return text;
}

// A width or precision as written: half of them up to just past the clamp,
// half of them anywhere up to five digits. Drawn from all five-digit numbers
// alone, nearly every one would be clamped, and a floating directive would
// nearly always print a thousand digits.
int Field(FuzzedDataProvider& in, int least) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange(least, kMaxField + 8)
                          : in.ConsumeIntegralInRange(least, 99999);
}

struct Directive {
  std::string flags;
  enum { kNone, kNumber, kStar } width = kNone, precision = kNone;
  int widthValue = 0, precisionValue = 0;  // the number, or the '*' value
  std::string length;
  char conversion = 'd';

  static Directive From(FuzzedDataProvider& in) {
    Directive d;
    const uint8_t flagBits = in.ConsumeIntegral<uint8_t>();
    for (int i = 0; i < 5; ++i)
      if (flagBits & (1 << i)) d.flags += "-+ #0"[i];
    d.width = static_cast<decltype(d.width)>(in.ConsumeIntegralInRange(0, 2));
    d.widthValue = d.width == kStar ? in.ConsumeIntegral<int>() : Field(in, 1);
    d.precision = static_cast<decltype(d.precision)>(in.ConsumeIntegralInRange(0, 2));
    d.precisionValue = d.precision == kStar ? in.ConsumeIntegral<int>() : Field(in, 0);
    d.length = kLengths[in.ConsumeIntegralInRange<size_t>(0, std::size(kLengths) - 1)];
    d.conversion = kConversions[in.ConsumeIntegralInRange<size_t>(0, std::strlen(kConversions) - 1)];
    return d;
  }

  // The directive as written in the format.
  std::string Text() const {
    std::string text = "%" + flags;
    if (width == kNumber) text += std::to_string(widthValue);
    if (width == kStar) text += "*";
    if (precision == kNumber) text += "." + std::to_string(precisionValue);
    if (precision == kStar) text += ".*";
    return text + length + conversion;
  }

  // The same directive for the C library, with what the '*' values mean
  // written out and the clamp applied.
  std::string Clamped() const {
    std::string f = flags;
    std::string text;
    if (width == kNumber) text += std::to_string(Clamp(widthValue));
    if (width == kStar) {
      if (widthValue < 0) f += '-';
      text += std::to_string(widthValue == INT32_MIN ? kMaxField
                             : widthValue < 0        ? Clamp(-widthValue)
                                                     : Clamp(widthValue));
    }
    if (precision == kNumber) text += "." + std::to_string(Clamp(precisionValue));
    if (precision == kStar && precisionValue >= 0) text += "." + std::to_string(Clamp(precisionValue));
    return "%" + f + text + length + conversion;
  }

  bool Floating() const { return std::strchr("eEfFgGaA", conversion) != nullptr; }

  bool Known() const {
    if (std::strchr("diouxXcspeEfFgGaA", conversion) == nullptr) return false;
    if (length == "L") return Floating();
    if (!length.empty() && std::strchr("csp", conversion) != nullptr) return false;
    return !Floating() || length.empty() || length == "l";
  }

  int Stars() const { return (width == kStar) + (precision == kStar); }
};

// Formats `format` with the directive's '*' values, `value` and the canary.
template <typename T>
std::string FormatWith(const std::string& format, const Directive& d, T value) {
  if (d.width == Directive::kStar && d.precision == Directive::kStar)
    return Format(format.c_str(), d.widthValue, d.precisionValue, value, kCanary);
  if (d.width == Directive::kStar) return Format(format.c_str(), d.widthValue, value, kCanary);
  if (d.precision == Directive::kStar) return Format(format.c_str(), d.precisionValue, value, kCanary);
  return Format(format.c_str(), value, kCanary);
}

// The formatted directive and what the C library prints for it.
struct Outcome {
  std::string formatted, expected;
  size_t textValue = 0;  // length of a "%s" value
};

template <typename T>
Outcome Run(const std::string& format, const Directive& d, T value) {
  return {FormatWith(format, d, value), Printed(d.Clamped(), value)};
}

Outcome RunSigned(const std::string& format, const Directive& d, FuzzedDataProvider& in) {
  if (d.length == "l") return Run(format, d, in.ConsumeIntegral<long>());
  if (d.length == "ll") return Run(format, d, in.ConsumeIntegral<long long>());
  if (d.length == "j") return Run(format, d, in.ConsumeIntegral<intmax_t>());
  if (d.length == "z" || d.length == "t") return Run(format, d, in.ConsumeIntegral<ptrdiff_t>());
  return Run(format, d, in.ConsumeIntegral<int>());
}

Outcome RunUnsigned(const std::string& format, const Directive& d, FuzzedDataProvider& in) {
  if (d.length == "l") return Run(format, d, in.ConsumeIntegral<unsigned long>());
  if (d.length == "ll") return Run(format, d, in.ConsumeIntegral<unsigned long long>());
  if (d.length == "j") return Run(format, d, in.ConsumeIntegral<uintmax_t>());
  if (d.length == "z" || d.length == "t") return Run(format, d, in.ConsumeIntegral<size_t>());
  return Run(format, d, in.ConsumeIntegral<unsigned>());
}

Outcome RunKnown(const std::string& format, const Directive& d, FuzzedDataProvider& in) {
  switch (d.conversion) {
    case 'd':
    case 'i': return RunSigned(format, d, in);
    case 'o':
    case 'u':
    case 'x':
    case 'X': return RunUnsigned(format, d, in);
    case 'c': return Run(format, d, in.ConsumeIntegral<int>());
    case 'p': return Run(format, d, reinterpret_cast<void*>(in.ConsumeIntegral<uintptr_t>()));
    case 's': {
      if (in.ConsumeBool()) {
        return {FormatWith(format, d, static_cast<const char*>(nullptr)),
                Printed(d.Clamped(), "(null)")};
      }
      const std::string text = in.ConsumeRandomLengthString(2048);
      Outcome outcome = Run(format, d, text.c_str());
      outcome.textValue = text.size();
      return outcome;
    }
    default:
      if (d.length == "L") return Run(format, d, in.ConsumeFloatingPoint<long double>());
      double value;
      const uint64_t bits = in.ConsumeIntegral<uint64_t>();
      std::memcpy(&value, &bits, sizeof value);  // NaN payloads and denormals included
      return Run(format, d, value);
  }
}

// A directive between two literal texts, then the canary's "%s".
void CheckDirective(FuzzedDataProvider& in) {
  const std::string before = Literal(in), after = Literal(in);
  const Directive d = Directive::From(in);
  const std::string format = before + d.Text() + after + "%s";
  std::string formatted, expected;
  if (d.Known()) {
    const Outcome outcome = RunKnown(format, d, in);
    formatted = outcome.formatted;
    expected = before + outcome.expected + after + kCanary;
    FUZZ_CHECK(outcome.expected.size() <= kMaxDirectiveText + outcome.textValue);
  } else {
    formatted = Format(format.c_str(), kCanary);
    expected = before + d.Text() + after + kCanary;
  }
  FUZZ_CHECK(formatted == expected);
}

// A directive cut off by the end of the format is text, and consumes nothing.
void CheckCutOffDirective(FuzzedDataProvider& in) {
  std::string format = Literal(in) + Directive::From(in).Text();
  format.pop_back();  // the conversion
  FUZZ_CHECK(Format(format.c_str()) == format);
}

// %terr with any code: its name, or 0x%08X.
void CheckErrorCode(FuzzedDataProvider& in) {
  const std::string before = Literal(in), after = Literal(in);
  const int32_t code = in.ConsumeIntegral<int32_t>();
  const char* name = ndhost::ErrorName(code);
  const std::string text = name != nullptr ? name : Printed("0x%08X", static_cast<unsigned>(code));
  FUZZ_CHECK(name == nullptr || std::strncmp(name, "err", 3) == 0);
  FUZZ_CHECK(Format((before + "%terr" + after + "%s").c_str(), code, kCanary) ==
             before + text + after + kCanary);
}

// Outside text as a value is printed as it is, '%' and all.
void CheckTextValue(FuzzedDataProvider& in) {
  const std::string text = in.ConsumeRandomLengthString(4096);
  const std::string literal(text.c_str());  // up to a NUL, as "%s" reads it
  const std::string head = hostapi::trace::kReceived.format;  // a value between fixed texts
  FUZZ_CHECK(Format(hostapi::trace::kReceived.format, text.c_str()) ==
             head.substr(0, head.find('%')) + literal + "\"");
  FUZZ_CHECK(Format("%.16s|%s", text.c_str(), kCanary) ==
             literal.substr(0, 16) + "|" + kCanary);
}

}  // namespace

// One piece per input: the formatter keeps no state between calls, and a
// long-double directive of precision 1024 is slow enough on its own.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: CheckErrorCode(in); break;
    case 1: CheckTextValue(in); break;
    case 2: CheckCutOffDirective(in); break;
    default: CheckDirective(in); break;
  }
  return 0;
}

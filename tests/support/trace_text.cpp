/*
 * Packs the variable arguments into a va_list for the host's formatter and returns the text it
 * makes.
 */
#include "support/trace_text.h"

#include <cstdarg>

#include <host/trace_format.h>

namespace ndtest {

std::string FormatTraceValues(const char* format, ...) {
  va_list values;
  va_start(values, format);
  std::string text = ndhost::FormatTrace(format, values);
  va_end(values);
  return text;
}

}  // namespace ndtest

// Formats a trace text from a printf-style format and its values.
//
// The usual directives (flags, width, precision, length modifiers hh h l ll
// j z t L, conversions d i u o x X c s p e E f F g G a A and %%) plus %terr,
// which prints a 32-bit host error code by name, or as 0x%08X when it has
// none. Each directive consumes exactly the one value its conversion names
// (plus one int per '*'); a directive this formatter does not know is copied
// into the text as it stands and consumes nothing. %n is never honoured.
// A null %s prints "(null)".
#pragma once

#include <cstdarg>
#include <string>

#include <hostapi/abi.h>

namespace ndhost {

std::string FormatTrace(const char* format, va_list values);

// Name of a host error code ("errNO_ROOM"), or null when it has none.
const char* ErrorName(hostapi::tERROR code);

}  // namespace ndhost

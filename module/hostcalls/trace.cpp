#include "hostcalls/trace.h"

#include <cstdarg>

#include <hostapi/errors.h>

#include "hostcalls/module_state.h"

hostapi::tERROR Trace(const void* object, hostapi::tDWORD level, const char* format, ...) {
  hostapi::tRoot* root = RootObject();
  if (root == nullptr) return hostapi::errNO_TRACE;
  hostapi::tHostTrace hostTrace = GetHostTrace();
  if (hostTrace == nullptr) return hostapi::errNO_TRACE;
  void* named = object != nullptr ? const_cast<void*>(object) : static_cast<void*>(root);
  va_list values;
  va_start(values, format);
  hostapi::tERROR result = hostTrace(named, level, format, values);
  va_end(values);
  return result;
}

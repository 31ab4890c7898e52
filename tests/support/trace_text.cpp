/*
 * Formats expected trace texts with the host's own formatter and looks up its trace function
 * through the root's import resolver.
 */
#include "support/trace_text.h"

#include <cstdarg>

#include <gtest/gtest.h>
#include <hostapi/abi.h>
#include <hostapi/errors.h>

#include <host/host.h>
#include <host/trace_format.h>

namespace ndtest {

std::string FormatTraceValues(const char* format, ...) {
  va_list values;
  va_start(values, format);
  std::string text = ndhost::FormatTrace(format, values);
  va_end(values);
  return text;
}

hostapi::tHostTrace ResolveHostTrace(ndhost::Host& host) {
  using namespace hostapi;
  // Starts null because EXPECT_EQ does not end the test: a failed lookup that leaves it untouched
  // returns null.
  tFn slot = nullptr;
  EXPECT_EQ(Slot<tResolveImport>(host.root(), kRootResolveImport)(
                host.root(), &slot, kImportHostTrace.pluginId, kImportHostTrace.functionId,
                kImportHostTrace.last),
            errOK);
  return reinterpret_cast<tHostTrace>(slot);
}

}  // namespace ndtest

// The host stand-in's functions that the module calls, with each allocation
// of the host's refused in turn: the module gets an error code, never an
// exception. Those calls run on the module's threads, some from destructors
// (a Detector traces as it ends), where an exception ends the process.
#include <cstdarg>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include <host/host.h>
#include <hostapi/abi.h>
#include <hostapi/errors.h>
#include <hostapi/host.h>

#include "refusing_new.h"
#include "support/trace_text.h"

namespace {

using namespace hostapi;

tERROR CallTrace(tHostTrace trace, void* object, const char* format, ...) {
  va_list values;
  va_start(values, format);
  const tERROR code = trace(object, 100, format, values);
  va_end(values);
  return code;
}

TEST(HostEntryAllocations, ATraceTheHostCannotKeepIsAnErrorCode) {
  ndhost::Host host;
  host.traces().SetMaxLevel(1000);  // kept and formatted: the host allocates
  const tHostTrace trace = ndtest::ResolveHostTrace(host);
  const std::string long_text(300, 'x');
  // How many the host makes when none is refused: each is refused in turn.
  ndtest::alloc::Refuse(UINT64_MAX);
  EXPECT_EQ(CallTrace(trace, host.root(), "Checking %s at %d", long_text.c_str(), 7), errOK);
  const uint64_t made = ndtest::alloc::StopRefusing();
  for (uint64_t n = 1; n <= made; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    bool threw = false;
    tERROR code = errOK;
    ndtest::alloc::Refuse(n);
    try {
      code = CallTrace(trace, host.root(), "Checking %s at %d", long_text.c_str(), 7);
    } catch (...) {
      threw = true;
    }
    ndtest::alloc::StopRefusing();
    EXPECT_FALSE(threw) << "an exception of the host reached the module";
    EXPECT_TRUE(code == errOK || code == errNO_ROOM) << std::hex << code;
  }
  EXPECT_GT(made, 1u) << "the trace made no allocation to refuse";
}

}  // namespace

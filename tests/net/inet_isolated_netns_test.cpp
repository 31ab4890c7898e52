// URLs full of format directives, traced literally, with a name lookup that
// cannot leave the machine: it runs in a network namespace of its own.
#include <gtest/gtest.h>

#include <hostapi/errors.h>
#include <hostapi/netdetect.h>

#include "support/inet_fixture.h"
#include "support/netns.h"
#include "support/trace_text.h"

namespace {

class IsolatedSweep : public ndtest::InetTest {};

TEST_F(IsolatedSweep, TracesUrlsFullOfFormatDirectivesLiterally) {
  NDTEST_SKIP_UNLESS_ROOT();
  // The name lookup runs in a namespace of its own, so that it cannot reach
  // a name server: the name fails at once, and nothing leaves the machine.
  ndtest::NetNamespace isolated;
  policy.Set({.urls = {"%s%n%x%p", "http://%s%n%x/"}, .probeFlags = hostapi::pfConnect});
  hostapi::tERROR result = 0;
  isolated.RunInside([&] { result = IsInetAvailable(); });
  EXPECT_EQ(result, hostapi::errINET_NOT_AVAILABLE);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kNoProxy, "%s%n%x%p")), 1);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kCantExtract, "%s%n%x%p")), 1);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kNameNotResolved, "%s%n%x")), 1);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kCantResolve, "%s%n%x")), 1);
}

}  // namespace

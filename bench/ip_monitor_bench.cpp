// The cost of asking "when did the addresses change" when they did not: one
// GetLastIpAddrChange that reads an unchanged table of up to 21 entries into
// its own buffer (no host-heap block), beside one getifaddrs() call, the
// usual way a Linux program lists its addresses.

#include <benchmark/benchmark.h>

#include <hostapi/errors.h>

#include "host/host.h"
#include "plugin/entry_point.h"
#include "plugin/netdetect_object.h"
#include "getifaddrs_baseline.h"

namespace {

void BM_GetLastIpAddrChangeUnchanged(benchmark::State& state) {
  ndhost::Host host;
  // A host that records failures only, as in normal operation; the module's
  // detail traces still reach the host's trace function.
  host.traces().SetMaxLevel(300);
  host.Attach(&NetDetectEntryPoint);
  host.CallEntry(hostapi::kReasonLoad);
  void* object = host.CreateObject().object;
  hostapi::tDWORD time = 0;
  if (object == nullptr || host.GetLastIpAddrChange(object, &time) < 0) {
    state.SkipWithError("no NetDetect object or no address table");
    return;
  }
  const auto* table = static_cast<NetDetect*>(object)->m_pIpAddrTable;
  if (table == nullptr || table->dwNumEntries > 21) {
    state.SkipWithError("the table needs more than the call's own buffer");
    return;
  }
  const uint64_t allocations = host.heap().Stats().allocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.GetLastIpAddrChange(object, &time));
  }
  if (host.heap().Stats().allocations != allocations) state.SkipWithError("the table changed");
  state.counters["entries"] = table->dwNumEntries;
  host.CloseObject(object);
}
BENCHMARK(BM_GetLastIpAddrChangeUnchanged);

BENCHMARK(Getifaddrs);

}  // namespace

BENCHMARK_MAIN();

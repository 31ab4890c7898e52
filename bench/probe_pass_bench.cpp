// The cost of one probe pass of the module without Internet detection
// (Detector::ProbeStates(false, ...), what DetectionThread runs ten times a
// second while the network is down) on the real platform layer, beside one
// getifaddrs() in the same run. Target: the pass costs no more than a tenth
// of one getifaddrs(), since the platform answers it from the table it keeps
// while the kernel notifies no change.
//
// The pass includes its traces as a host sees them: the host stand-in formats
// every trace the module hands it, then keeps it if its level passes the
// filter. "Pass/AllTracesKept" leaves the stand-in's default filter (every
// detail trace formatted and stored); "Pass/FailuresKept" keeps levels up to
// 300 only, as a host that records failures does (detail traces are still
// formatted). Both run in the machine's own network namespace.
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include <hostapi/netdetect.h>

#include "detect/detector.h"
#include "host/host.h"
#include "plugin/entry_point.h"
#include "plugin/netdetect_object.h"
#include "getifaddrs_baseline.h"  // last: see there

namespace {

// One host with one NetDetect object whose Detector has loaded its system
// libraries. Made once in main: the object's DetectionThread is started by
// the subscription that initialises the Detector and parked again at once,
// so it only waits while the passes are timed.
struct Module {
  ndhost::Host host;
  void* object = nullptr;
  Detector* detector = nullptr;

  bool Start() {
    host.Attach(&NetDetectEntryPoint);
    if (host.CallEntry(hostapi::kReasonLoad).returned != 1) return false;
    object = host.CreateObject().object;
    if (object == nullptr) return false;
    detector = static_cast<NetDetect*>(object)->m_pDetector;
    if (detector == nullptr || host.Subscribe(object, 0) < 0 || host.Unsubscribe(object, 0) < 0)
      return false;
    // The thread's one pass and its pause (100 ms while the network is off);
    // after them it waits on the run event until the object is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
  }
};

std::unique_ptr<Module> g_Module;

void Pass(benchmark::State& state, hostapi::tDWORD maxTraceLevel) {
  g_Module->host.traces().SetMaxLevel(maxTraceLevel);
  g_Module->host.traces().Clear();
  hostapi::tDWORD flags = 0;
  State netState = StateUnknown;
  State inetState = StateUnknown;
  for (auto _ : state) {
    g_Module->detector->ProbeStates(false, flags, netState, inetState);
    benchmark::DoNotOptimize(flags);
    benchmark::DoNotOptimize(netState);
  }
  state.counters["netState"] = netState;
  state.counters["flags"] = flags;
  g_Module->host.traces().Clear();
}

void PassAllTracesKept(benchmark::State& state) { Pass(state, 0xFFFFFFFF); }
void PassFailuresKept(benchmark::State& state) { Pass(state, 300); }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_Module = std::make_unique<Module>();
  if (!g_Module->Start()) {
    std::fprintf(stderr, "the module could not be loaded or its object not made\n");
    return 1;
  }
  benchmark::RegisterBenchmark("Pass/AllTracesKept", PassAllTracesKept);
  benchmark::RegisterBenchmark("Pass/FailuresKept", PassFailuresKept);
  benchmark::RegisterBenchmark("Getifaddrs", Getifaddrs);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_Module.reset();  // closes the object, which ends its DetectionThread
  return 0;
}

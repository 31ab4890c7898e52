// The cost of one probe pass without Internet detection while the network is
// down (InternetGetConnectedState answers FALSE, so IsNetworkAlive is asked
// too), beside one getifaddrs(), in the same run. The pass runs ten times a
// second while the network is down; with no change notified since the last
// pass it should cost no more than a tenth of a getifaddrs().
//
// Each figure is taken twice: in the machine's own namespace, and (as root)
// in a namespace of our own whose only link besides lo is a veth pair that is
// down, which is what "the network is down" looks like.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <memory>

#include <benchmark/benchmark.h>

#include "support/netns.h"
#include "win32/sensapi.h"
#include "win32/wininet.h"
#include "getifaddrs_baseline.h"

namespace {

void ProbePass(benchmark::State& state) {
  for (auto _ : state) {
    win32::DWORD flags = 0;
    win32::DWORD alive = 0;
    benchmark::DoNotOptimize(win32::InternetGetConnectedState(&flags, 0));
    benchmark::DoNotOptimize(win32::IsNetworkAlive(&alive));
    benchmark::DoNotOptimize(flags | alive);
  }
}

void ConnectedStateOnly(benchmark::State& state) {
  for (auto _ : state) {
    win32::DWORD flags = 0;
    benchmark::DoNotOptimize(win32::InternetGetConnectedState(&flags, 0));
  }
}

// Runs the benchmarks of one namespace; setns moves the calling (main)
// thread, and the destructor brings it back.
class InNamespace {
 public:
  explicit InNamespace(const ndtest::NetNamespace& ns)
      : m_nHome(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)),
        m_bEntered(ns.EnterOnThisThread()) {}
  ~InNamespace() {
    if (m_bEntered && setns(m_nHome, CLONE_NEWNET) != 0)
      std::abort();  // would skew every later figure
    close(m_nHome);
  }
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;
  bool entered() const { return m_bEntered; }

 private:
  int m_nHome;
  bool m_bEntered;
};

std::unique_ptr<ndtest::NetNamespace> g_DownNamespace;

template <void (*Bench)(benchmark::State&)>
void InDownNamespace(benchmark::State& state) {
  InNamespace inside(*g_DownNamespace);
  if (!inside.entered()) {
    state.SkipWithError("cannot enter the namespace");
    return;
  }
  Bench(state);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("host/ProbePass", ProbePass);
  benchmark::RegisterBenchmark("host/ConnectedStateOnly", ConnectedStateOnly);
  benchmark::RegisterBenchmark("host/Getifaddrs", Getifaddrs);
  if (ndtest::IsRoot()) {
    g_DownNamespace = std::make_unique<ndtest::NetNamespace>();
    g_DownNamespace->Ip({"link", "add", "ndlan0", "type", "veth", "peer", "name", "ndlan1"});
    g_DownNamespace->AddAddress("ndlan0", "10.77.0.1/24");
    benchmark::RegisterBenchmark("down/ProbePass", InDownNamespace<ProbePass>);
    benchmark::RegisterBenchmark("down/ConnectedStateOnly", InDownNamespace<ConnectedStateOnly>);
    benchmark::RegisterBenchmark("down/Getifaddrs", InDownNamespace<Getifaddrs>);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_DownNamespace.reset();
  return 0;
}

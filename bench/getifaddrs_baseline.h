// The baseline the probe benchmarks are measured against: one getifaddrs()
// call, the usual way a Linux program reads its interfaces.
//
// Include it after the project's headers: <ifaddrs.h> brings the system's
// socket headers, whose macros (AF_INET, ...) would shadow the platform's
// constants of the same names.
#pragma once

#include <ifaddrs.h>

#include <benchmark/benchmark.h>

inline void Getifaddrs(benchmark::State& state) {
  for (auto _ : state) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
      state.SkipWithError("getifaddrs failed");
      return;
    }
    benchmark::DoNotOptimize(list);
    freeifaddrs(list);
  }
}

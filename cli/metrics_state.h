// What netdetect watch knows, as Prometheus metric families: the state of
// the network, the Internet and the connectivity level with the time each
// last changed, the IPv4 addresses, each sweep's duration and attempts, and
// the events the --exec runner dropped. netdetect(1) lists every metric.
//
// The state is one value behind one mutex, and Families renders a copy of
// it, so a scrape sees one pass's state whole: never two levels at 1, never
// a level without its time of change.
//
// Threading: Event and Addresses on the main thread; Pass on
// DetectionThread; Families on a scraping thread or the main thread, all at
// once. Nothing here blocks longer than a copy of the state.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <host/connectivity.h>
#include <host/probe_outcomes.h>
#include <prometheus/histogram.h>
#include <prometheus/metric_family.h>

#include "module_events.h"
#include "settings.h"

namespace ndcli {

class MetricsState {
 public:
  explicit MetricsState(const Settings& settings);

  // A printed event: the network, Internet and level states it tells.
  void Event(const WatchEvent& event);
  // A pass that swept the servers: its duration and its attempts.
  void Pass(const ndhost::ProbeFacts& facts);
  // The address table's row count (nothing: unreadable) and the module's
  // date of its last change.
  void Addresses(std::optional<size_t> count, double changedAt);
  // Events the --exec runner dropped so far.
  void Dropped(uint64_t total);

  // Goes up with every change of what Families renders.
  uint64_t Generation() const;
  std::vector<prometheus::MetricFamily> Families() const;

 private:
  // Whatever a scrape renders, copied whole under the mutex.
  struct State {
    uint64_t generation = 0;
    // Unknown until the first pass reported it.
    std::optional<bool> networkUp;
    std::optional<ndhost::Connectivity> level;
    double networkChanged = 0;
    double internetChanged = 0;
    double levelChanged = 0;
    double addressesChanged = 0;
    std::optional<size_t> addresses;
    // Changes of level by the level reached, indexed by Connectivity.
    std::vector<uint64_t> levelChanges;
    // Attempts by (server as configured, result).
    std::map<std::pair<std::string, std::string>, uint64_t> attempts;
    uint64_t dropped = 0;
  };

  void SetLevel(State& s, ndhost::Connectivity level, double at);

  const Settings& m_Settings;
  mutable std::mutex m_Mutex;
  State m_State;  // guarded by m_Mutex
  // Has a lock of its own; observed and collected inside m_Mutex, so a
  // scrape's sweep count matches its attempts.
  prometheus::Histogram m_Sweeps;
};

}  // namespace ndcli

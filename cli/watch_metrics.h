// netdetect watch's metrics (--metrics, --metrics-file): the state that
// watch's events and the module's passes tell, served to scrapers and
// written to a file. Builds without prometheus-cpp have none: the options
// are then not offered (MetricsBuilt).
//
// Threading: made, fed with events, published and destroyed on the main
// thread; Pass on DetectionThread (ModuleEvents' pass observer).
// Ownership: watch owns it, made after StopSignal and before the module is
// loaded, destroyed after the module is unloaded.
#pragma once

#include <cstdint>
#include <memory>

#include <host/probe_outcomes.h>

#include "module_events.h"
#include "settings.h"

namespace ndcli {

// Whether this build has metrics.
bool MetricsBuilt();

class WatchMetrics {
 public:
  virtual ~WatchMetrics() = default;
  virtual void Event(const WatchEvent& event) = 0;
  virtual void Pass(const ndhost::ProbeFacts& facts) = 0;
  // After the events of one wake-up: the --exec runner's drops so far, and
  // the file written when anything changed.
  virtual void Publish(uint64_t dropped) = 0;
};

// Nothing when the settings ask for no metrics. Throws UsageError when the
// address cannot be listened on or the file cannot be written.
std::unique_ptr<WatchMetrics> StartMetrics(const Settings& settings);

}  // namespace ndcli

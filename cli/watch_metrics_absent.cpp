// A build without prometheus-cpp (the Windows one, or a Linux machine that
// lacks it): no metrics, and the options that ask for them are not offered.
#include "watch_metrics.h"

namespace ndcli {

bool MetricsBuilt() { return false; }

std::unique_ptr<WatchMetrics> StartMetrics(const Settings&) { return nullptr; }

}  // namespace ndcli

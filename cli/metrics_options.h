// watch's --metrics ADDR:PORT and --metrics-file PATH: offered, and checked
// into the settings.
#pragma once

#include <CLI/CLI.hpp>

#include "options.h"
#include "settings.h"

namespace ndcli {

void AddMetricsOptions(CLI::App& watch, Options& options);
// Throws UsageError for an address that is not an IPv4 address and a port.
void SetMetrics(Settings& settings, const Options& options);

}  // namespace ndcli

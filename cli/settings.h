// What a run uses: the command line over the configuration file over the
// embedded defaults, every value checked. Building Settings is the last step
// that may fail with a usage error before the module is loaded.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <hostapi/abi.h>
#include <host/connectivity.h>
#include <host/policy.h>

#include "endpoints.h"
#include "options.h"

namespace ndcli {

struct Settings {
  Command command = Command::kCheck;
  std::string modulePath;
  ndhost::Policy policy;             // what the host answers the module
  std::vector<ServerUrl> servers;    // policy.urls, parsed
  bool defaultServers = false;       // nothing configured: the embedded list
  bool noDialup = false;
  std::string configPath;            // empty: no file used
  bool json = false;
  bool verbose = false;
  std::optional<hostapi::tDWORD> traceLevel;
  bool watchNet = true;
  bool watchInet = true;
  bool waitForNetwork = false;          // wait: the network, not the Internet
  std::chrono::milliseconds waitTimeout{30000};  // wait: 0 for none
  std::chrono::milliseconds checkTimeout{0};     // check: 0 for none
  // check: how long a server's call may go unanswered before the next
  // server is asked too; 0: every server at once.
  std::chrono::milliseconds stagger{250};
  std::string execProgram;  // --exec as given; empty: none
  std::string execPath;     // the file that runs for it
  // watch: where metrics are served ("127.0.0.1:9184") and the file they
  // are written to; empty: not.
  std::string metricsAddress;
  std::string metricsFile;
  // watch: the least time between two probes of the servers while the
  // network stays as it was; 0: at every pass of the module.
  std::chrono::seconds probeInterval{0};
  // check, wait: the lowest level that counts as success.
  ndhost::Connectivity accept = ndhost::Connectivity::kFull;
  // Lines for standard error before the run (a server URL's path the probe
  // does not use).
  std::vector<std::string> warnings;
};

// The servers probed when nothing is configured.
const std::vector<std::string>& DefaultServers();

// Throws UsageError.
Settings BuildSettings(const Options& options);

// Probe names in words, for output: e.g. "TCP connect + HTTP request".
std::string DescribeProbes(hostapi::tDWORD flags);

}  // namespace ndcli

// The command line, as typed: parsed by CLI11, not yet checked against the
// configuration file (settings.h merges and checks both).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ndcli {

enum class Command { kCheck, kWatch, kWait };

struct Options {
  Command command = Command::kCheck;
  // Policy; empty / unset means "not given here".
  std::vector<std::string> servers;
  std::optional<std::string> proxy;
  std::vector<std::string> probes;
  bool noDialup = false;
  std::optional<std::string> configFile;
  std::optional<std::string> moduleFile;
  std::optional<std::string> registryFile;
  // Output.
  bool json = false;
  bool verbose = false;
  std::optional<std::string> traceLevel;
  // watch: which events; neither means both. wait: what for; neither
  // means the Internet.
  bool net = false;
  bool inet = false;
  // wait: seconds as typed; checked with the settings.
  std::optional<std::string> timeout;
  // watch: the program to run per event.
  std::optional<std::string> exec;
  // check, wait: the lowest connectivity level that counts, as typed.
  std::optional<std::string> accept;
  // check: seconds before the next server is asked too, as typed.
  std::optional<std::string> stagger;
  // watch: where to serve metrics (ADDR:PORT) and the file to write them to.
  std::optional<std::string> metrics;
  std::optional<std::string> metricsFile;
  // watch: seconds between two probes of the servers, as typed.
  std::optional<std::string> probeInterval;
};

// What parsing decided: run with options, or exit at once with a status
// (after --help or --version printed, or after a usage error line).
struct ParseOutcome {
  std::optional<Options> options;
  int exitStatus = 0;
};

// Usage errors are said here, in the command's style (usage_error.h).
ParseOutcome ParseCommandLine(int argc, char** argv);

// "check", "watch", "wait".
std::string CommandName(Command command);

}  // namespace ndcli

// netdetect: the NETDETECT module as a command. Parses and checks everything
// first (usage errors end with status 2 before the module is loaded), then
// runs check, watch or wait.
#include <cstdio>
#include <exception>

#include "check.h"
#include "check_output.h"
#include "options.h"
#include "settings.h"
#include "usage_error.h"
#include "wait.h"
#include "watch.h"

int main(int argc, char** argv) {
  using namespace ndcli;
  ParseOutcome parsed = ParseCommandLine(argc, argv);
  if (!parsed.options) return parsed.exitStatus;
  try {
    Settings settings = BuildSettings(*parsed.options);
    if (settings.command == Command::kWatch) return RunWatch(settings);
    if (settings.command == Command::kWait) return RunWait(settings);
    CheckResult result = RunCheck(settings);
    PrintCheck(result, settings);
    return result.reachable ? kExitReachable : kExitNotReachable;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "netdetect: %s\n", e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "netdetect: %s\n", e.what());
    return kExitNotReachable;
  }
}

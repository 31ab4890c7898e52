// netdetect: the NETDETECT module as a command. Parses and checks everything
// first (usage errors end with status 2 before the module is loaded), then
// runs check, watch or wait.
#include <cstdio>
#include <exception>

#include "check.h"
#include "check_output.h"
#include "options.h"
#include "printable.h"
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
    for (const std::string& warning : settings.warnings) PrintLine(stderr, "netdetect: " + warning);
    if (settings.command == Command::kWatch) return RunWatch(settings);
    if (settings.command == Command::kWait) return RunWait(settings);
    CheckResult result = RunCheck(settings);
    PrintCheck(result, settings);
    return CheckExitStatus(result, settings);
  } catch (const UsageError& e) {
    PrintLine(stderr, std::string("netdetect: ") + e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    // A fault of the command itself says nothing about the network: its own
    // status, never one of the verdicts.
    PrintLine(stderr, std::string("netdetect: ") + e.what());
    return kExitFailure;
  }
}

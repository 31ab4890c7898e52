// netdetect: the NETDETECT module as a command. Parses and checks everything
// first (usage errors end with status 2 before the module is loaded), then
// runs check, watch or wait.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "command_main.h"
#include "check.h"
#include "check_output.h"
#include "module_registry.h"
#include "options.h"
#include "printable.h"
#include "process_start.h"
#include "settings.h"
#include "standard_output.h"
#include "usage_error.h"
#include "wait.h"
#include "watch.h"

namespace {

// The status of a command that ran, unless its answer was lost on the way.
int Answered(int status) {
  std::string why;
  if (ndcli::FlushStandardOutput(&why)) return status;
  std::fprintf(stderr, "netdetect: cannot write the answer to standard output: %s\n", why.c_str());
  return ndcli::kExitOutputFailed;
}

int Run(const ndcli::Settings& settings) {
  using namespace ndcli;
  for (const std::string& warning : settings.warnings) PrintLine(stderr, "netdetect: " + warning);
  if (settings.command == Command::kWatch) return RunWatch(settings);
  if (settings.command == Command::kWait) return RunWait(settings);
  CheckResult result = RunCheck(settings);
  PrintCheck(result, settings);
  // Calls still under way in the module use what returning from main would
  // tear down: the process ends here, with the answer written and the run's
  // changes outside it already put back (ModuleSession::Leave).
  if (result.callsUnderWay) std::_Exit(Answered(CheckExitStatus(result, settings)));
  return CheckExitStatus(result, settings);
}

}  // namespace

namespace ndcli {

int CommandMain(int argc, char** argv) {
  const std::string outputClosed = TakeProcessDefaults();
  ParseOutcome parsed = ParseCommandLine(argc, argv);
  if (!parsed.options) return parsed.exitStatus;
  if (!outputClosed.empty()) {
    std::fprintf(stderr, "netdetect: %s\n", outputClosed.c_str());
    return kExitOutputFailed;
  }
  if (const std::string shortage = ResourceShortage(); !shortage.empty()) {
    std::fprintf(stderr, "netdetect: %s\n", shortage.c_str());
    return kExitFailure;
  }
  try {
    return Answered(Run(BuildSettings(*parsed.options)));
  } catch (const UsageError& e) {
    PrintLine(stderr, UsageLine(CommandName(parsed.options->command), e.what(), e.see()));
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    PrintLine(stderr, std::string("netdetect: out of memory: ") + kResourceLimitTooLow);
    return kExitFailure;
  } catch (const std::system_error& e) {
    // A thread or memory the system refused (EAGAIN, ENOMEM) is a limit of
    // this process, whichever of the command's parts met it first.
    const bool refused = e.code() == std::errc::resource_unavailable_try_again ||
                         e.code() == std::errc::not_enough_memory;
    PrintLine(stderr, std::string("netdetect: ") + e.what() + (refused ? std::string(": ") + kResourceLimitTooLow : ""));
    return kExitFailure;
  } catch (const std::exception& e) {
    // A fault of the command itself says nothing about the network: its own
    // status, never one of the verdicts.
    PrintLine(stderr, std::string("netdetect: ") + e.what());
    return kExitFailure;
  }
}

}  // namespace ndcli

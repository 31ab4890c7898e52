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

// `callsUnderWay`: set as soon as check left calls under way in the module.
int Run(const ndcli::Settings& settings, bool& callsUnderWay) {
  using namespace ndcli;
  for (const std::string& warning : settings.warnings) PrintLine(stderr, "netdetect: " + warning);
  if (settings.command == Command::kWatch) return RunWatch(settings);
  if (settings.command == Command::kWait) return RunWait(settings);
  CheckResult result = RunCheck(settings);
  callsUnderWay = result.callsUnderWay;
  PrintCheck(result, settings);
  return CheckExitStatus(result, settings);
}

// The command's status, whatever ended it: its answer, or the failure that
// stopped it.
int Status(const ndcli::Options& options, bool& callsUnderWay) {
  using namespace ndcli;
  try {
    return Answered(Run(BuildSettings(options), callsUnderWay));
  } catch (const UsageError& e) {
    PrintLine(stderr, UsageLine(CommandName(options.command), e.what(), e.see()));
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
  bool callsUnderWay = false;
  const int status = Status(*parsed.options, callsUnderWay);
  // Calls that check left under way in the module use what returning from
  // main would tear down: the process ends here, however the command
  // ended after them (its answer, a failure while writing it), with the
  // run's changes outside it already put back (ModuleSession::Leave).
  if (callsUnderWay) {
    std::fflush(stdout);  // written already on the answer's way; not so after a failure
    std::_Exit(status);
  }
  return status;
}

}  // namespace ndcli

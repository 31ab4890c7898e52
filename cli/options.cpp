#include "options.h"

#include <cstdio>

#include <CLI/CLI.hpp>

#include "settings.h"
#include "usage_error.h"

namespace ndcli {

namespace {

constexpr const char* kDescription =
    "Tells whether this machine has a network connection, whether the Internet is\n"
    "reachable, and when its IPv4 addresses last changed, by running the NETDETECT\n"
    "module in a host, and grades what answered: none, local, limited, portal, full.\n"
    "Exit status of check: 0 full (or the --accept level), 1 none or local, 2 usage\n"
    "or configuration error, 3 portal, 4 limited; of wait: 0 reached, 1 timed out,\n"
    "2 usage error, 130 stopped by Ctrl-C.";

constexpr const char* kAcceptHelp =
    "Lowest connectivity level that counts as success: none, local, limited, portal, full (default)";

// check --help names what is probed when nothing is configured.
std::string DefaultServersFooter() {
  std::string text = "With no server configured, these are probed in order:";
  for (const std::string& url : DefaultServers()) text += "\n  " + url;
  return text;
}

void AddPolicyOptions(CLI::App& app, Options& o) {
  app.add_option("--server", o.servers, "Server URL to probe, in order (repeatable)")
      ->type_name("URL")
      ->allow_extra_args(false);
  app.add_option("--proxy", o.proxy, "Probe this proxy instead of the servers")
      ->type_name("HOST:PORT");
  app.add_option("--probe", o.probes, "Kinds of probe: icmp, connect, http (connect plus request)")
      ->type_name("LIST")
      ->delimiter(',')
      ->allow_extra_args(false);
  app.add_flag("--no-dialup", o.noDialup, "Never load the dial-up library");
  app.add_option("--config", o.configFile, "Configuration file (instead of the usual paths)")
      ->type_name("FILE");
  app.add_option("--module", o.moduleFile, "Module file to load (also: NETDETECT_MODULE)")
      ->type_name("FILE");
  app.add_option("--registry", o.registryFile,
                 "Registry values the module reads, from a file (format: see netdetect(1))")
      ->type_name("FILE");
}

void AddOutputOptions(CLI::App& app, Options& o, const char* verboseMeaning) {
  app.add_flag("--json", o.json, "Print JSON: one object (check, wait) or one per line (watch)");
  app.add_flag("-v,--verbose", o.verbose, verboseMeaning);
  app.add_option("--trace", o.traceLevel,
                 "Print the module's traces up to LEVEL to standard error (a number such as "
                 "500, or errors, lifecycle, detail, all)")
      ->type_name("LEVEL");
}

}  // namespace

ParseOutcome ParseCommandLine(int argc, char** argv) {
  Options o;
  CLI::App app{kDescription, "netdetect"};
  app.set_version_flag("--version", std::string("netdetect ") + NETDETECT_VERSION);
  app.require_subcommand(1, 1);

  // Every option belongs to the subcommand, so that `netdetect check --help`
  // lists what check takes.
  CLI::App* check = app.add_subcommand(
      "check", "Ask once: network state, Internet reachability, last address change");
  AddPolicyOptions(*check, o);
  AddOutputOptions(*check, o, "Name every connection flag, dial-up installed too");
  check->add_option("--accept", o.accept, kAcceptHelp)->type_name("LEVEL");
  check->footer(DefaultServersFooter());
  CLI::App* watch = app.add_subcommand(
      "watch", "Print a line per event until Ctrl-C (network and Internet unless narrowed)");
  AddPolicyOptions(*watch, o);
  AddOutputOptions(*watch, o,
                   "Name every connection flag; print the poll notice and the shutdown steps");
  watch->add_flag("--net", o.net, "Watch network events");
  watch->add_flag("--inet", o.inet, "Watch Internet events (network events come with them)");
  watch->add_option("--exec", o.exec,
                    "Run PROGRAM for each event, one at a time, with the event's name as its argument "
                    "and NETDETECT_EVENT, NETDETECT_SERVER, NETDETECT_REASON, NETDETECT_LEVEL, NETDETECT_TIME set")
      ->type_name("PROGRAM");
  CLI::App* wait = app.add_subcommand(
      "wait", "Wait until the Internet (or the network) is available; exit 0 then, 1 at the time-out");
  AddPolicyOptions(*wait, o);
  AddOutputOptions(*wait, o, "Name every connection flag; say what the shutdown left");
  wait->add_option("--timeout", o.timeout, "Give up after SECONDS (default 30; 0: never)")
      ->type_name("SECONDS");
  wait->add_flag("--net", o.net, "Wait for the network (not with --inet)");
  wait->add_flag("--inet", o.inet, "Wait for the Internet (the default)");
  wait->add_option("--accept", o.accept, "Wait until this connectivity level or a higher one: none, local, "
                                         "limited, portal, full (default)")
      ->type_name("LEVEL");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return {std::nullopt, app.exit(e)};
  } catch (const CLI::CallForAllHelp& e) {
    return {std::nullopt, app.exit(e)};
  } catch (const CLI::CallForVersion& e) {
    return {std::nullopt, app.exit(e)};
  } catch (const CLI::ParseError& e) {
    // A word where the command belongs is left over, not named by CLI11.
    std::vector<std::string> left = app.remaining();
    const bool noCommand = !check->parsed() && !watch->parsed() && !wait->parsed();
    if (noCommand && !left.empty() && left.front().rfind('-', 0) == 0) {
      std::fprintf(stderr, "netdetect: no command given before %s; use check, watch or wait, options follow "
                           "it (see netdetect --help)\n", left.front().c_str());
      return {std::nullopt, kExitUsage};
    }
    if (noCommand && !left.empty()) {
      std::fprintf(stderr, "netdetect: unknown command '%s'; use check, watch or wait (see netdetect --help)\n",
                   left.front().c_str());
      return {std::nullopt, kExitUsage};
    }
    if (noCommand && dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
      std::fprintf(stderr, "netdetect: no command given; use check, watch or wait (see netdetect --help)\n");
      return {std::nullopt, kExitUsage};
    }
    std::fprintf(stderr, "netdetect: %s (see netdetect --help)\n", e.what());
    return {std::nullopt, kExitUsage};
  }
  o.command = watch->parsed() ? Command::kWatch : wait->parsed() ? Command::kWait : Command::kCheck;
  return {o, 0};
}

}  // namespace ndcli

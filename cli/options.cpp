/*
 * Describes the commands check, watch and wait to CLI11 and turns the typed words into Options, or
 * into an exit status once help, a version or a usage error is printed. CLI11 binds each option to
 * a field of one Options object, so the grammar must be complete before anything is read.
 * FindProblem then walks the raw words against that grammar to word common mistakes itself, and
 * only a line it passes goes on to CLI11's parser. What CLI11 still refuses is reworded and ends
 * in the same usage failure. Levels, seconds and addresses stay text here.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "module_registry.h"
#include "metrics_options.h"
#include "printable.h"
#include "settings.h"
#include "usage_error.h"
#include "watch_metrics.h"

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

// Called once for each command with the same Options, so three options write to one field. That
// works because only one command can be parsed per run. CLI11 keeps references to the fields, so
// the Options must outlive the parse.
void AddPolicyOptions(CLI::App& app, Options& o) {
  // One URL per --server, as the help shows it.
  app.add_option("--server", o.servers, "Server URL to probe, in order (repeatable)")
      ->type_name("URL")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--proxy", o.proxy, "Probe this proxy instead of the servers")
      ->type_name("HOST:PORT");
  // The comma splits one word into several kinds, so "--probe icmp,http" gives two entries, while
  // expected(1) keeps a following bare word from being taken as another value.
  app.add_option("--probe", o.probes, "Kinds of probe: icmp, connect, http (connect plus request)")
      ->type_name("LIST")
      ->delimiter(',')
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--no-dialup", o.noDialup, "Never load the dial-up library");
  app.add_option("--config", o.configFile, "Configuration file (instead of the usual paths)")
      ->type_name("FILE");
  app.add_option("--module", o.moduleFile, "Module file to load (also: NETDETECT_MODULE)")
      ->type_name("FILE");
  CLI::Option* registry = app.add_option("--registry", o.registryFile,
                                         "Registry values the module reads, from a file (format: see netdetect(1))");
  registry->type_name("FILE");
  // Refused where it is not taken, with the words of ApplyRegistryFile, and
  // not offered there.
  if (!kRegistryFileTaken) registry->group("");
}

void AddOutputOptions(CLI::App& app, Options& o, const char* verboseMeaning) {
  app.add_flag("--json", o.json, "Print JSON: one object (check, wait) or one per line (watch)");
  app.add_flag("-v,--verbose", o.verbose, verboseMeaning);
  app.add_option("--trace", o.traceLevel,
                 "Print the module's traces up to LEVEL to standard error (a number such as "
                 "500, or errors, lifecycle, detail, all)")
      ->type_name("LEVEL");
}

// Edits (insertions, deletions, changes) from one word to the other.
size_t Distance(std::string_view a, std::string_view b) {
  // One row of the edit table is enough: after round i, row[j] is the number of edits from the
  // first i letters of a to the first j letters of b. The starting row is for an empty a, where j
  // letters must be inserted.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous round's value one column to the left, which the next assignments
    // overwrite but the change case still needs.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The three candidates drop a letter of a, insert a letter of b, or pair the two letters,
      // which is free when they are equal. From "chek" to "check" the cheapest way inserts one
      // "c", so the result is 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The name among `names` closest to `typed`, when it is close enough to be
// what was meant (at most two edits, and fewer than half its letters);
// case counts for nothing, since every name is lower case.
std::string Closest(const std::string& typed, const std::vector<std::string>& names) {
  std::string lower = typed;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold for bytes outside ASCII.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string best;
  // Starting at 3 with a strict comparison admits at most two edits, and on a tie the earlier name
  // stays.
  size_t bestDistance = 3;
  for (const std::string& name : names) {
    const size_t d = Distance(lower, name);
    // The length rule keeps short names from matching almost anything: "check" (5 letters) allows
    // two edits, as 4 < 5, but "wait" (4) only one. The dashes of an option name count too, and
    // "-v" allows no edit at all, so it is suggested only for "-V".
    if (d < bestDistance && 2 * d < name.size()) {
      best = name;
      bestDistance = d;
    }
  }
  return best;
}

std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    // CLI11 hands out the names without dashes; they are put back so that the names compare like
    // for like with the typed word.
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  // The empty filter matters: it asks for every registered command, while the call without an
  // argument gives only those already parsed, which are none at this point.
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  return names;
}

std::string DidYouMean(const std::string& closest) {
  return closest.empty() ? "" : " (did you mean '" + closest + "'?)";
}

// An empty text means no problem. The command may be set even then, so that an error CLI11 raises
// later can still be told as that command's.
struct Problem {
  std::string command;  // empty before one was found
  std::string text;
};

// What is wrong with the words after the command `name`, option by option;
// empty when nothing is found here (CLI11 may still refuse a flag given a
// value, in its own words).
std::string ProblemAfterCommand(const CLI::App& app, const CLI::App& command, const std::vector<std::string>& words) {
  // The last option that takes a value, remembered to explain a stray word. In "--server A B", A
  // is skipped as the value and B is refused with the hint to give --server again. Flags in
  // between do not reset it.
  const CLI::Option* lastValued = nullptr;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // After "--" every word is an argument, and no command takes one.
    if (word == "--") {
      if (i + 1 == words.size()) return "";
      return "unexpected argument " + Quoted(words[i + 1]) + " after '--' (" + command.get_name() +
             " takes options only)";
    }
    // An empty word and a lone "-" count as arguments, not as options.
    if (word.size() < 2 || word[0] != '-') {
      if (lastValued != nullptr && lastValued->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll) {
        const std::string name = lastValued->get_name();
        return "unexpected argument " + Quoted(word) + " (" + name + " takes one " + lastValued->get_type_name() +
               "; give " + name + " again for each)";
      }
      return "unexpected argument " + Quoted(word) + " (" + command.get_name() + " takes options only)";
    }
    const size_t equals = word.find('=');
    // For "--timeout=5" the name is "--timeout"; without an equals sign, find gives npos and
    // substr keeps the whole word.
    const std::string name = word.substr(0, equals);
    const CLI::Option* option = command.get_option_no_throw(name);
    if (option == nullptr) {
      std::string others;
      // The other commands are searched before any spelling guess, so "check --exec" is told that
      // --exec belongs to watch instead of being offered a similar name.
      for (const CLI::App* other : app.get_subcommands({})) {
        if (other != &command && other->get_option_no_throw(name) != nullptr) {
          others += (others.empty() ? "" : " and ") + other->get_name();
        }
      }
      if (!others.empty()) return "'" + name + "' is an option of " + others + ", not of " + command.get_name();
      return "unknown option " + Quoted(name) + DidYouMean(Closest(name, OptionNames(command)));
    }
    if (option->get_expected_min() == 0) continue;  // a flag
    lastValued = option;
    const std::string form = "'" + name + " " + option->get_type_name() + "'";
    if (equals != std::string::npos) {
      if (equals + 1 == word.size()) return "option '" + name + "' needs a value: " + form;
      continue;
    }
    if (i + 1 == words.size()) return "option '" + name + "' needs a value: " + form;
    // A following long option means the value was forgotten. A word with a single dash, such as
    // "-5", passes as the value here and is left to CLI11 and the later checks.
    if (words[i + 1].rfind("--", 0) == 0 && words[i + 1].size() > 2) {
      return "option '" + name + "' needs a value: " + form + ", before '" + words[i + 1] + "'";
    }
    // Steps over the value, so that it is not examined as an option or a stray argument in the
    // next round.
    ++i;
  }
  return "";
}

// The problem with the command line as a whole, or empty.
Problem FindProblem(const CLI::App& app, int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  const std::vector<std::string> commands = CommandNames(app);
  const auto isCommand = [&](const std::string& word) {
    return std::find(commands.begin(), commands.end(), word) != commands.end();
  };
  // Must come before front(), which is undefined on an empty vector.
  if (words.empty()) return {"", "no command given; use check, watch or wait"};
  const std::string& first = words.front();
  // No problem is reported, so the parse goes ahead and CLI11 raises its help or version
  // exception.
  if (first == "-h" || first == "--help" || first == "--version") return {};
  if (first[0] == '-') {
    // Finds the command further along to show the right order: "--json check" is answered with
    // "netdetect check --json".
    const auto command = std::find_if(words.begin(), words.end(), isCommand);
    if (command != words.end()) {
      return {"", "options follow the command: write 'netdetect " + *command + " " + first + "', not 'netdetect " +
                      first + " " + *command + "'"};
    }
    return {"", "no command given before '" + first + "'; use check, watch or wait, and options after it"};
  }
  if (!isCommand(first)) {
    return {"", "unknown command " + Quoted(first) + DidYouMean(Closest(first, commands)) +
                    "; use check, watch or wait"};
  }
  // get_subcommand throws for an unknown name; the isCommand test above rules that out.
  const CLI::App& command = *app.get_subcommand(first);
  return {first, ProblemAfterCommand(app, command, std::vector<std::string>(words.begin() + 1, words.end()))};
}

// CLI11's words, as a problem of the command's: lower case first, no
// pointer to a help of its own.
std::string InOurWords(const CLI::ParseError& error) {
  std::string text = error.what();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

ParseOutcome UsageFailure(const Problem& problem) {
  std::fprintf(stderr, "%s\n", UsageLine(problem.command, problem.text, See::kHelp).c_str());
  return {std::nullopt, kExitUsage};
}

}  // namespace

ParseOutcome ParseCommandLine(int argc, char** argv) {
  // Declared before the app, which holds references into it.
  Options o;
  CLI::App app{kDescription, "netdetect"};
  const std::string version = std::string("netdetect ") + NETDETECT_VERSION;
  app.set_version_flag("--version", version);
  // Exactly one command per run: the shared fields and the choice of o.command below rely on it.
  app.require_subcommand(1, 1);

  // Every option belongs to the subcommand, so that `netdetect check --help`
  // lists what check takes.
  CLI::App* check = app.add_subcommand(
      "check", "Ask once: network state, Internet reachability, last address change");
  AddPolicyOptions(*check, o);
  AddOutputOptions(*check, o, "Name every connection flag, dial-up installed too");
  check->add_option("--timeout", o.timeout,
                    "Give up after SECONDS, printing what is known, without unloading the module "
                    "(default: no limit)")
      ->type_name("SECONDS");
  check->add_option("--accept", o.accept, kAcceptHelp)->type_name("LEVEL");
  check->add_option("--stagger", o.stagger,
                    "Ask the next server too when none has answered within SECONDS (default 0.25; "
                    "0: every server at once)")
      ->type_name("SECONDS");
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
  watch->add_option("--probe-interval", o.probeInterval,
                    "Ask the servers at most once per SECONDS while the network stays as it was (default: 300 "
                    "with the embedded servers, else 0: at every pass, about every 10 s)")
      ->type_name("SECONDS");
  // Without metrics in the build these options are never registered, so FindProblem refuses them
  // as unknown.
  if (MetricsBuilt()) AddMetricsOptions(*watch, o);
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
  // FindProblem looks a name up only in the command it follows, so --version must be registered on
  // each one to be accepted there.
  for (CLI::App* command : {check, watch, wait}) command->set_version_flag("--version", version);

  // Runs before the parse, so a mistake wins over a request for help: "check --help extra" reports
  // the extra word and prints no help.
  const Problem problem = FindProblem(app, argc, argv);
  if (!problem.text.empty()) return UsageFailure(problem);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help and version requests derive from ParseError in CLI11, so their handlers must stand
    // before the general one, or they would end as usage errors. exit prints the text and returns
    // the status.
    return {std::nullopt, app.exit(e)};
  } catch (const CLI::CallForAllHelp& e) {
    return {std::nullopt, app.exit(e)};
  } catch (const CLI::CallForVersion& e) {
    return {std::nullopt, app.exit(e)};
  } catch (const CLI::ParseError& e) {
    return UsageFailure({problem.command, InOurWords(e)});
  }
  // One command has certainly been parsed here, so neither watch nor wait means check.
  o.command = watch->parsed() ? Command::kWatch : wait->parsed() ? Command::kWait : Command::kCheck;
  return {o, 0};
}

std::string CommandName(Command command) {
  switch (command) {
    case Command::kWatch: return "watch";
    case Command::kWait: return "wait";
    // Leaves the switch so that the final return serves check and gives the function a result on
    // every path.
    case Command::kCheck: break;
  }
  return "check";
}

}  // namespace ndcli

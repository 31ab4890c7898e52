/*
 * Turns a finished WaitResult into the single line that netdetect wait puts on standard output.
 * PrintWait chooses the form: a JSON object for whatever outcome, or else a sentence of its own
 * for each outcome. Both forms take the connection and the reason from the same helpers, so they
 * tell the same story. The facts come judged in the result, and nothing here probes or judges
 * again.
 */
#include "wait_output.h"

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "json_object.h"
#include "printable.h"
#include "reasons.h"
#include "stop_signal.h"
#include "verdict.h"

namespace ndcli {

namespace {

// The interrupted case leaves by break so that the function returns a name on every path.
const char* OutcomeName(WaitOutcome outcome) {
  switch (outcome) {
    case WaitOutcome::kAvailable: return "available";
    case WaitOutcome::kTimedOut: return "timed_out";
    case WaitOutcome::kInterrupted: break;
  }
  return "interrupted";
}

// The connection flags are known once a pass has looked at the network.
std::vector<std::string> Connection(const WaitResult& r, const Settings& s, bool everyFlag) {
  const ndhost::ProbeFacts& f = r.pass.facts();
  // Empty here means an empty array in the JSON and no parentheses in the text line.
  if (!f.networkSeen) return {};
  return ConnectionWords(f.flags, s, everyFlag);
}

// Why the wait ended without the state: the last pass's reason, or what
// the first pass was still doing.
std::string NotYetReason(const WaitResult& r, const Settings& s) {
  // Levels none and local go on to NotReachableReason, and so does a wait for the network at any
  // level.
  if (r.factsKnown) {
    // Something answered, below the accepted level: what it showed.
    if (!s.waitForNetwork && r.pass.level() > ndhost::Connectivity::kLocal) return VerdictWords(r.pass, s);
    return NotReachableReason(r.pass.facts(), s);
  }
  const auto& attempts = r.pass.facts().attempts;
  // The attempt under way is the last in the list; the test for empty must come first, as back()
  // needs an element.
  if (attempts.empty() || attempts.back().result != ndhost::ProbeResult::kPending) {
    return "the module's first pass had not ended";
  }
  return "the module's first pass had not ended: " + PendingWords(attempts.back(), attempts.size() - 1, s);
}

// The server (or proxy) that answered, named as watch names it.
std::string AnsweredTarget(const ndhost::ProbeFacts& f, const ndhost::ProbeAttempt& a, const Settings& s) {
  // The index is the distance from the start of the list, so `a` must be an element of f.attempts
  // and not a copy: the third element gives 2.
  return AttemptTarget(a, static_cast<size_t>(&a - f.attempts.data()), s);
}

// The wait's end in words, null when the awaited state came.
nlohmann::ordered_json ReasonJson(const WaitResult& r, const Settings& s) {
  if (r.outcome == WaitOutcome::kAvailable) return nullptr;
  return NotYetReason(r, s);
}

std::string AvailableLine(const WaitResult& r, const Settings& s) {
  if (s.waitForNetwork) {
    const std::string words = Joined(Connection(r, s, s.verbose));
    return "network: on" + (words.empty() ? "" : " (" + words + ")") + " after " + Seconds(r.waited);
  }
  return "internet: " + VerdictWords(r.pass, s) + " after " + Seconds(r.waited);
}

// Names the time-out as it was set, not the time measured: with 2500 ms the line says 2.5 s even
// if the wait took a little longer.
std::string TimedOutLine(const WaitResult& r, const Settings& s) {
  return "timed out after " + TimeoutText(s.waitTimeout) + ": " + NotYetReason(r, s);
}

nlohmann::ordered_json Json(const WaitResult& r, const Settings& s) {
  nlohmann::ordered_json j = JsonObject("wait");
  j["until"] = s.waitForNetwork ? "network" : "internet";
  j["result"] = OutcomeName(r.outcome);
  j["waited_ms"] = r.waited.count();
  // Null first, so that both keys stand at this place for every outcome; the assignments below
  // replace only the values.
  j["server"] = nullptr;
  j["probe"] = nullptr;
  j["connection"] = Connection(r, s, true);
  const ndhost::ProbeFacts& f = r.pass.facts();
  const ndhost::ProbeAttempt* a = r.outcome == WaitOutcome::kAvailable && !s.waitForNetwork ? f.Answered()
                                                                                            : nullptr;
  if (a != nullptr) {
    j["server"] = AnsweredTarget(f, *a, s);
    j["probe"] = AnsweredByName(*a);
  }
  // When no pass has ended, the facts are a snapshot of one under way, and a level drawn from them
  // would look final. Connectivity, evidence and portal then stay null.
  const bool graded = !s.waitForNetwork && (r.factsKnown || r.outcome == WaitOutcome::kAvailable);
  j["connectivity"] = graded ? nlohmann::ordered_json(ndhost::ConnectivityName(r.pass.level())) : nullptr;
  j["accept"] = s.waitForNetwork ? nlohmann::ordered_json(nullptr) : ndhost::ConnectivityName(s.accept);
  j["evidence"] = graded ? EvidenceJson(r.pass, s) : nullptr;
  const std::string portal = PortalOf(r.pass);
  j["portal"] = graded && !portal.empty() ? nlohmann::ordered_json(portal) : nullptr;
  j["reason"] = ReasonJson(r, s);
  return j;
}

}  // namespace

const char* Awaited(const Settings& settings) {
  return settings.waitForNetwork ? "the network" : "the Internet";
}

// Takes 2050 ms as 2 and ".050", then trims the zeros at the end to give "2.05 s". The trimming
// stays inside the branch, where a nonzero digit always stops it; on a whole "30" it would leave
// "3".
std::string TimeoutText(std::chrono::milliseconds ms) {
  std::string text = std::to_string(ms.count() / 1000);
  if (ms.count() % 1000 != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(ms.count() % 1000));
    text += fraction;
    text.erase(text.find_last_not_of('0') + 1);
  }
  return text + " s";
}

void PrintWait(const WaitResult& result, const Settings& settings) {
  std::string line;
  if (settings.json) {
    line = JsonText(Json(result, settings));
  } else if (result.outcome == WaitOutcome::kAvailable) {
    line = AvailableLine(result, settings);
  } else if (result.outcome == WaitOutcome::kTimedOut) {
    line = TimedOutLine(result, settings);
  } else {
    line = "stopped by " + StopSignal::ReceivedName() + " after " + Seconds(result.waited) + ", before " +
           Awaited(settings) + " was available";
  }
  // JSON text is printable already: made so only once.
  if (settings.json) {
    std::printf("%s\n", line.c_str());
  } else {
    PrintLine(stdout, line);
  }
  // The shutdown that follows can take a while, and a pipe's reader should have the line before
  // it.
  std::fflush(stdout);
}

}  // namespace ndcli

#include "check_output.h"

#include <cstdio>
#include <string>

#include "json_object.h"
#include "local_time.h"
#include "printable.h"
#include "reasons.h"
#include "wait_output.h"
#include "verdict.h"

namespace ndcli {

namespace {

using json = nlohmann::ordered_json;

// networkFound counts only once networkSeen is set; until then the state is unknown, not off.
const char* NetworkState(const ndhost::ProbeFacts& facts) {
  if (!facts.networkSeen) return "unknown";
  return facts.networkFound ? "on" : "off";
}

std::chrono::system_clock::time_point FromUnix(hostapi::tDWORD seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// The cast shows a negative code as its bit pattern, so -1 prints as 0xFFFFFFFF; those ten
// characters and the final null fit the buffer.
std::string Hex(hostapi::tERROR code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

bool CutShort(const CheckResult& r) { return r.timedOut || !r.stoppedBy.empty(); }

// What a check cut short by --timeout or a stop request knew: the probes
// under way, the servers not tried.
std::string CutShortWords(const CheckResult& r, const Settings& s) {
  const auto& attempts = r.answer.facts().attempts;
  std::string reason = r.timedOut ? "timed out after " + TimeoutText(s.checkTimeout) : "stopped by " + r.stoppedBy;
  // A server that took the HTTP request is said apart from one that gave no
  // answer at all: the first showed a connection, the second nothing.
  std::vector<std::string> silent;
  std::vector<std::string> sent;
  for (size_t i = 0; i < attempts.size(); ++i) {
    if (attempts[i].result != ndhost::ProbeResult::kPending) continue;
    (attempts[i].probe == ndhost::ProbeKind::kHttp ? sent : silent).push_back(AttemptTarget(attempts[i], i, s));
  }
  if (!silent.empty()) reason += ": " + PendingWords(silent, false);
  if (!sent.empty()) reason += (silent.empty() ? ": " : "; ") + PendingWords(sent, true);
  if (r.firstNotAsked < s.servers.size()) {
    reason += ", " + std::to_string(s.servers.size() - r.firstNotAsked) + " server(s) not tried";
  }
  return reason;
}

// A call still under way when another answered: it was not waited for.
bool UnderWay(const CheckResult& r, size_t index) { return index < r.asked.size() && r.asked[index].underWay; }

std::string AttemptLineWords(const CheckResult& r, size_t index) {
  const ndhost::ProbeAttempt& a = r.answer.facts().attempts[index];
  if (UnderWay(r, index) && !CutShort(r)) return "no answer yet after " + Seconds(a.seconds) + ", not waited for";
  return AttemptWords(r.answer, index, r.local);
}

std::string AddressCount(std::optional<size_t> count) {
  if (!count) return "IPv4 addresses not counted";
  return std::to_string(*count) + (*count == 1 ? " IPv4 address" : " IPv4 addresses");
}

void PrintText(const CheckResult& r, const Settings& s) {
  const ndhost::ProbeFacts& f = r.answer.facts();
  std::string connection = Joined(ConnectionWords(f.flags, s, s.verbose));
  PrintLine(stdout, std::string("network:   ") + NetworkState(f) + (connection.empty() ? "" : " (" + connection + ")"));

  const bool cutShort = CutShort(r);
  PrintLine(stdout, "internet:  " + (cutShort ? "not reachable: " + CutShortWords(r, s)
                                              : VerdictWords(r.answer, s, r.local)));
  // Below full, every server tried says what it showed (the verdict has
  // said it already for a single one that answered).
  const bool nothingAnswered = r.answer.level() <= ndhost::Connectivity::kLocal;
  if (cutShort ||
      (r.answer.level() != ndhost::Connectivity::kFull && (nothingAnswered || f.attempts.size() > 1))) {
    for (size_t i = 0; i < f.attempts.size(); ++i) {
      const ndhost::ProbeAttempt& a = f.attempts[i];
      PrintLine(stdout, "           " + AttemptTarget(a, i, s) + " (" + AttemptEndpoint(a, i, s) +
                            "): " + AttemptLineWords(r, i));
    }
    // Not asked: the check was cut short, or another server answered first.
    for (size_t i = r.firstNotAsked; (cutShort || !f.attempts.empty()) && i < s.servers.size(); ++i) {
      PrintLine(stdout, "           " + s.servers[i].url + (cutShort ? ": not tried" : ": not asked"));
    }
  }

  if (cutShort) {
    PrintLine(stdout, std::string("addresses: not asked (the check ") + (r.timedOut ? "timed out)" : "was stopped)"));
  } else if (r.addressCode < 0) {
    PrintLine(stdout, "addresses: not known (the module answered " + Hex(r.addressCode) + ")");
  } else if (r.lastChange == 0) {
    PrintLine(stdout, "addresses: no change seen");
  } else {
    // A fresh object has no earlier table to compare with: its first reading
    // counts as the change, so its date is only the time of this run. What
    // is known is the table itself.
    PrintLine(stdout, "addresses: " + AddressCount(r.ipv4Addresses) + ", this run's first reading");
  }
}

void PrintJson(const CheckResult& r, const Settings& s) {
  const ndhost::ProbeFacts& f = r.answer.facts();
  json attempts = json::array();
  for (size_t i = 0; i < f.attempts.size(); ++i) {
    json attempt = AttemptJson(r.answer, i, s);
    if (i < r.asked.size()) {
      attempt["asked_ms"] = r.asked[i].at.count();
      attempt["side_by_side"] = r.asked[i].sideBySide;
      attempt["under_way"] = r.asked[i].underWay;
    }
    attempts.push_back(std::move(attempt));
  }
  json notAsked = json::array();
  for (size_t i = r.firstNotAsked; i < s.servers.size(); ++i) notAsked.push_back(s.servers[i].url);

  const bool full = r.answer.level() == ndhost::Connectivity::kFull;
  json internet = json::object();
  internet["reachable"] = full;
  internet["module_available"] = r.reachable;
  internet["code"] = Hex(r.inetCode);
  // Nothing answered: why (as version 1 had it); something below full: the
  // verdict; cut short by --timeout: what was known then.
  const bool nothing = r.answer.level() <= ndhost::Connectivity::kLocal;
  internet["reason"] = CutShort(r) ? json(CutShortWords(r, s))
                       : full     ? json(nullptr)
                       : nothing  ? json(EvidenceWords(r.answer, s, r.local))
                                  : json(VerdictWords(r.answer, s, r.local));
  const ndhost::ProbeAttempt* answered = f.Answered();
  internet["answered"] = answered != nullptr
                             ? AttemptJson(r.answer, static_cast<size_t>(answered - f.attempts.data()), s)
                             : json(nullptr);
  internet["evidence"] = EvidenceJson(r.answer, s);
  const std::string portal = PortalOf(r.answer);
  internet["portal"] = portal.empty() ? json(nullptr) : json(portal);
  internet["attempts"] = attempts;
  internet["not_asked"] = notAsked;
  if (!r.local.icmpUnusable.empty()) internet["icmp_unusable"] = r.local.icmpUnusable;
  if (r.local.ipv6Only) internet["ipv6_only"] = true;

  json network = json::object();
  network["state"] = NetworkState(f);
  network["connection"] = ConnectionWords(f.flags, s, true);
  network["flags"] = f.flags;

  json addresses = json::object();
  addresses["code"] = Hex(r.addressCode);
  if (r.addressCode >= 0 && r.lastChange != 0) {
    addresses["last_change"] = LocalTimeIso(FromUnix(r.lastChange));
    addresses["last_change_unix"] = r.lastChange;
  }
  if (r.ipv4Addresses) addresses["ipv4_addresses"] = *r.ipv4Addresses;

  json out = JsonObject("check");
  out["connectivity"] = ndhost::ConnectivityName(r.answer.level());
  out["accept"] = ndhost::ConnectivityName(s.accept);
  out["network"] = network;
  out["internet"] = internet;
  out["addresses"] = addresses;
  out["servers"] = s.policy.urls;
  out["probes"] = DescribeProbes(s.policy.probeFlags);
  out["stagger_ms"] = s.stagger.count();
  out["duration_ms"] = r.duration.count();
  std::printf("%s\n", JsonText(out).c_str());
}

}  // namespace

void PrintCheck(const CheckResult& result, const Settings& settings) {
  if (settings.json) {
    PrintJson(result, settings);
  } else {
    PrintText(result, settings);
  }
  // Written to standard error so that standard output holds nothing but the JSON object under
  // --json.
  if (result.blocksLeft != 0) {
    std::fprintf(stderr, "netdetect: the module left %zu block(s) on the host heap\n", result.blocksLeft);
  }
}

int CheckExitStatus(const CheckResult& result, const Settings& settings) {
  if (!result.stoppedBy.empty()) return kExitInterrupted;
  return ExitStatusFor(result.answer.level(), settings.accept);
}

}  // namespace ndcli

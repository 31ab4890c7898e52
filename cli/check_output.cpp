#include "check_output.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "json_object.h"
#include "local_time.h"
#include "reasons.h"
#include "wait_output.h"

namespace ndcli {

namespace {

using json = nlohmann::ordered_json;

const char* NetworkState(const ndhost::ProbeFacts& facts) {
  if (!facts.networkSeen) return "unknown";
  return facts.networkFound ? "on" : "off";
}

std::chrono::system_clock::time_point FromUnix(hostapi::tDWORD seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::string Hex(hostapi::tERROR code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

// Why not reachable: the module's answer, or what --timeout cut short.
std::string Reason(const CheckResult& r, const Settings& s) {
  if (!r.timedOut) return NotReachableReason(r.facts, s, r.local);
  const auto& attempts = r.facts.attempts;
  std::string reason = "timed out after " + TimeoutText(s.checkTimeout);
  if (!attempts.empty() && attempts.back().result == ndhost::ProbeResult::kPending) {
    reason += ": no answer yet from " + AttemptTarget(attempts.back(), attempts.size() - 1, s);
  }
  const bool viaProxy = !attempts.empty() && attempts.front().viaProxy;
  if (!viaProxy && attempts.size() < s.servers.size()) {
    reason += ", " + std::to_string(s.servers.size() - attempts.size()) + " server(s) not tried";
  }
  return reason;
}

std::string AddressCount(std::optional<size_t> count) {
  if (!count) return "IPv4 addresses not counted";
  return std::to_string(*count) + (*count == 1 ? " IPv4 address" : " IPv4 addresses");
}

void PrintText(const CheckResult& r, const Settings& s) {
  const ndhost::ProbeFacts& f = r.facts;
  std::string connection = Joined(ConnectionWords(f.flags, s, s.verbose));
  std::printf("network:   %s%s\n", NetworkState(f),
              connection.empty() ? "" : (" (" + connection + ")").c_str());

  if (r.reachable) {
    const ndhost::ProbeAttempt* answered = f.Answered();
    if (answered != nullptr) {
      size_t index = static_cast<size_t>(answered - f.attempts.data());
      std::printf("internet:  reachable: %s answered (%s)\n", AttemptTarget(*answered, index, s).c_str(),
                  AnsweredByWords(answered->answeredBy).c_str());
    } else {
      std::printf("internet:  reachable%s\n", f.noServers ? " (no servers to probe)" : "");
    }
  } else {
    std::printf("internet:  not reachable: %s\n", Reason(r, s).c_str());
    for (size_t i = 0; i < f.attempts.size(); ++i) {
      const ndhost::ProbeAttempt& a = f.attempts[i];
      std::printf("           %s (%s): %s\n", AttemptTarget(a, i, s).c_str(),
                  AttemptEndpoint(a, i, s).c_str(), OutcomeWords(a, r.local).c_str());
    }
    const bool viaProxy = !f.attempts.empty() && f.attempts.front().viaProxy;
    for (size_t i = f.attempts.size(); r.timedOut && !viaProxy && i < s.servers.size(); ++i) {
      std::printf("           %s: not tried\n", s.servers[i].url.c_str());
    }
  }

  if (r.timedOut) {
    std::printf("addresses: not asked (the check timed out)\n");
  } else if (r.addressCode < 0) {
    std::printf("addresses: not known (the module answered %s)\n", Hex(r.addressCode).c_str());
  } else if (r.lastChange == 0) {
    std::printf("addresses: no change seen\n");
  } else {
    // A fresh object has no earlier table to compare with: its first reading
    // counts as the change, so its date is only the time of this run. What
    // is known is the table itself.
    std::printf("addresses: %s, this run's first reading\n", AddressCount(r.ipv4Addresses).c_str());
  }
}

// The server URL an attempt stood for. Through a proxy the module probes
// the proxy alone, for the first server's URL, whose proxy it asked for.
std::string AttemptUrl(const ndhost::ProbeAttempt& a, size_t index, const Settings& s) {
  const size_t server = a.viaProxy ? 0 : index;
  return server < s.servers.size() ? s.servers[server].url : a.host;
}

json ProbeName(ndhost::ProbeKind kind) {
  return kind == ndhost::ProbeKind::kNone ? json(nullptr) : json(AnsweredByName(kind));
}

json AttemptJson(const ndhost::ProbeAttempt& a, size_t index, const Settings& s) {
  json j = json::object();
  j["url"] = AttemptUrl(a, index, s);
  j["target"] = AttemptTarget(a, index, s);
  j["endpoint"] = AttemptEndpoint(a, index, s);
  j["via_proxy"] = a.viaProxy;
  if (!a.address.empty()) j["address"] = a.address;
  j["probe"] = ProbeName(a.probe);
  j["answered_by"] = ProbeName(a.answeredBy);
  j["result"] = OutcomeName(a.result);
  j["error"] = a.errorCode;
  j["ms"] = std::llround(a.seconds * 1000);
  j["icmp_unanswered"] = a.icmpUnanswered;
  return j;
}

void PrintJson(const CheckResult& r, const Settings& s) {
  const ndhost::ProbeFacts& f = r.facts;
  json attempts = json::array();
  for (size_t i = 0; i < f.attempts.size(); ++i) attempts.push_back(AttemptJson(f.attempts[i], i, s));

  json internet = json::object();
  internet["reachable"] = r.reachable;
  internet["code"] = Hex(r.inetCode);
  internet["reason"] = r.reachable ? json(nullptr) : json(Reason(r, s));
  const ndhost::ProbeAttempt* answered = f.Answered();
  internet["answered"] = answered != nullptr
                             ? AttemptJson(*answered, static_cast<size_t>(answered - f.attempts.data()), s)
                             : json(nullptr);
  internet["attempts"] = attempts;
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
  out["network"] = network;
  out["internet"] = internet;
  out["addresses"] = addresses;
  out["servers"] = s.policy.urls;
  out["probes"] = DescribeProbes(s.policy.probeFlags);
  out["duration_ms"] = r.duration.count();
  std::printf("%s\n", out.dump().c_str());
}

}  // namespace

void PrintCheck(const CheckResult& result, const Settings& settings) {
  if (settings.json) {
    PrintJson(result, settings);
  } else {
    PrintText(result, settings);
  }
  if (result.blocksLeft != 0) {
    std::fprintf(stderr, "netdetect: the module left %zu block(s) on the host heap\n", result.blocksLeft);
  }
}

}  // namespace ndcli

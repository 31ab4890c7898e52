#include "reasons.h"

#include <algorithm>
#include <cstdio>

#include <host/connection_flags.h>
#include <hostapi/netdetect.h>

namespace ndcli {

namespace {

struct FlagWord {
  hostapi::tDWORD bit;
  const char* word;
};

constexpr FlagWord kFlagWords[] = {
    {ndhost::INTERNET_CONNECTION_MODEM, "modem"},
    {ndhost::INTERNET_CONNECTION_LAN, "LAN"},
    {ndhost::INTERNET_CONNECTION_PROXY, "proxy"},
    {0x08, "modem busy"},
    {ndhost::INTERNET_RAS_INSTALLED, "dial-up installed"},
    {ndhost::INTERNET_CONNECTION_OFFLINE, "offline"},
    {ndhost::INTERNET_CONNECTION_CONFIGURED, "configured"},
};

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// The one outcome every attempt shares, or kPending when they differ.
Outcome CommonOutcome(const std::vector<Attempt>& attempts) {
  Outcome common = attempts.front().outcome;
  for (const Attempt& attempt : attempts) {
    if (attempt.outcome != common) return Outcome::kPending;
  }
  return common;
}

std::string AllServers(Outcome outcome, size_t count) {
  const bool one = count == 1;
  switch (outcome) {
    case Outcome::kNotResolved:
      return one ? "the server's name was not resolved" : "no server's name was resolved";
    case Outcome::kRefused:
      return one ? "the server refused the connection" : "every server refused the connection";
    case Outcome::kTimedOut:
      return one ? "the server did not answer in time" : "no server answered in time";
    case Outcome::kHttpNotSent:
      return "the HTTP request could not be sent";
    case Outcome::kBadUrl:
      return "the module could not use any server URL";
    default:
      return one ? "the server did not answer" : "no server answered";
  }
}

}  // namespace

std::vector<std::string> ConnectionWords(hostapi::tDWORD flags) {
  std::vector<std::string> words;
  hostapi::tDWORD known = 0;
  for (const FlagWord& f : kFlagWords) {
    known |= f.bit;
    if (flags & f.bit) words.push_back(f.word);
  }
  if (flags & ~known) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(flags & ~known));
    words.push_back(text);
  }
  return words;
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kAnswered: return "answered";
    case Outcome::kNotResolved: return "not_resolved";
    case Outcome::kRefused: return "refused";
    case Outcome::kTimedOut: return "timed_out";
    case Outcome::kHttpNotSent: return "http_not_sent";
    case Outcome::kBadUrl: return "bad_url";
    case Outcome::kPending: break;
  }
  return "no_answer";
}

const char* AnsweredByName(AnsweredBy by) {
  switch (by) {
    case AnsweredBy::kIcmp: return "icmp";
    case AnsweredBy::kConnect: return "connect";
    case AnsweredBy::kHttp: return "http";
    case AnsweredBy::kNone: break;
  }
  return "none";
}

std::string AnsweredByWords(AnsweredBy by) {
  switch (by) {
    case AnsweredBy::kIcmp: return "ICMP echo";
    case AnsweredBy::kConnect: return "TCP connect";
    case AnsweredBy::kHttp: return "TCP connect + HTTP request";
    case AnsweredBy::kNone: break;
  }
  return "no probe";
}

std::string OutcomeWords(const Attempt& attempt, const LocalFacts& local) {
  const char* icmpFailed = local.icmpUnusable.empty() ? "no ICMP echo reply" : "ICMP not usable";
  std::string icmp = attempt.icmpUnanswered ? std::string(icmpFailed) + ", then " : "";
  switch (attempt.outcome) {
    case Outcome::kAnswered: return "answered (" + AnsweredByWords(attempt.answeredBy) + ")";
    case Outcome::kNotResolved: return "name not resolved";
    case Outcome::kRefused: return icmp + "connection refused (or no route)";
    case Outcome::kTimedOut: return icmp + "no answer, gave up after " + Seconds(attempt.seconds);
    case Outcome::kHttpNotSent: return icmp + "connected, but the HTTP request could not be sent";
    case Outcome::kBadUrl: return "URL not usable by the module";
    case Outcome::kPending: break;
  }
  return attempt.icmpUnanswered ? icmpFailed : "no answer";
}

std::string AttemptTarget(const Attempt& attempt, size_t index, const Settings& settings) {
  if (attempt.viaProxy) return "proxy " + Endpoint(attempt.host, attempt.proxyPort);
  if (index < settings.servers.size()) return settings.servers[index].url;
  return attempt.host;
}

std::string AttemptEndpoint(const Attempt& attempt, size_t index, const Settings& settings) {
  if (attempt.viaProxy) return Endpoint(attempt.host, attempt.proxyPort);
  if (index < settings.servers.size()) {
    return Endpoint(settings.servers[index].host, settings.servers[index].port);
  }
  return attempt.host;
}

std::string NotReachableReason(const ProbeFacts& facts, const Settings& settings,
                               const LocalFacts& local) {
  if (facts.networkSeen && !facts.networkFound) {
    return local.ipv6Only ? "no IPv4 network: this machine has IPv6 addresses only, and "
                            "netdetect looks at IPv4"
                          : "no network";
  }
  const bool icmpOnly = (settings.policy.probeFlags & ~hostapi::tDWORD{hostapi::pfIcmp}) == 0;
  const bool icmpFailed = std::any_of(facts.attempts.begin(), facts.attempts.end(),
                                      [](const Attempt& a) { return a.icmpUnanswered; });
  if (!local.icmpUnusable.empty() && icmpOnly && icmpFailed) {
    return "ICMP could not be used: " + local.icmpUnusable;
  }
  if (!facts.sweepStarted) {
    if (facts.flags & ndhost::INTERNET_CONNECTION_MODEM) {
      return "a modem link without a connected dial-up connection";
    }
    return "the network connection is neither LAN nor dial-up";
  }
  if (facts.attempts.empty()) return "no server was probed";
  const Attempt& first = facts.attempts.front();
  if (first.viaProxy) {
    return AttemptTarget(first, 0, settings) + ": " + OutcomeWords(first);
  }
  return AllServers(CommonOutcome(facts.attempts), facts.attempts.size());
}

}  // namespace ndcli

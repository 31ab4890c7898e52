/*
 * Turns probe facts and connection flags into fixed names for programs and phrases for people. The
 * small functions word one flag set, outcome or attempt; NotReachableReason sits on top of them
 * and picks a single sentence for a whole failed pass. They keep no state between calls and work
 * from their arguments and constant tables alone. An attempt's position in the list doubles as its
 * server's position in the settings, so callers must pass the two in step.
 */
#include "reasons.h"

#include <algorithm>
#include <cstdio>

#include <host/connection_flags.h>
#include <host/connectivity.h>
#include <hostapi/netdetect.h>

namespace ndcli {

namespace {

struct FlagWord {
  hostapi::tDWORD bit;
  const char* word;
};

// Table order is the order of the words in the output, and a bit listed here is no longer reported
// as hexadecimal.
constexpr FlagWord kFlagWords[] = {
    {ndhost::INTERNET_CONNECTION_MODEM, "modem"},
    {ndhost::INTERNET_CONNECTION_LAN, "LAN"},
    {ndhost::INTERNET_CONNECTION_PROXY, "proxy"},
    {0x08, "modem busy"},
    {ndhost::INTERNET_RAS_INSTALLED, "dial-up installed"},
    {ndhost::INTERNET_CONNECTION_OFFLINE, "offline"},
    {ndhost::INTERNET_CONNECTION_CONFIGURED, "configured"},
};


// The one outcome every attempt shares, or kPending when they differ.
ndhost::ProbeResult CommonOutcome(const std::vector<ndhost::ProbeAttempt>& attempts) {
  // front() needs at least one attempt; NotReachableReason returns before this call when the list
  // is empty.
  ndhost::ProbeResult common = attempts.front().result;
  for (const ndhost::ProbeAttempt& attempt : attempts) {
    // One differing result is enough: refused plus timed out gives kPending, which AllServers
    // words as "no server answered".
    if (attempt.result != common) return ndhost::ProbeResult::kPending;
  }
  return common;
}

std::string AllServers(ndhost::ProbeResult outcome, size_t count) {
  const bool one = count == 1;
  switch (outcome) {
    case ndhost::ProbeResult::kNotResolved:
      return one ? "the server's name was not resolved" : "no server's name was resolved";
    case ndhost::ProbeResult::kRefused:
      return one ? "the server refused the connection" : "every server refused the connection";
    case ndhost::ProbeResult::kTimedOut:
      return one ? "the server did not answer in time" : "no server answered in time";
    case ndhost::ProbeResult::kNoRoute:
      return one ? "there is no route to the server" : "there is no route to any server";
    case ndhost::ProbeResult::kHttpNotSent:
      return "the HTTP request could not be sent";
    case ndhost::ProbeResult::kBadUrl:
      return "the module could not use any server URL";
    default:
      return one ? "the server did not answer" : "no server answered";
  }
}

}  // namespace

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// Dividing as a double keeps the tenths: 1234 ms becomes 1.234 and prints as "1.2 s".
std::string Seconds(std::chrono::milliseconds ms) { return Seconds(static_cast<double>(ms.count()) / 1000); }

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text;
}

std::vector<std::string> ConnectionWords(hostapi::tDWORD flags, const Settings& settings, bool everyFlag) {
  // The module counts dial-up connections only over a modem link, so the
  // modem bit is the one sign of a dial-up link that reaches the command.
  const bool dialupLink = (flags & ndhost::INTERNET_CONNECTION_MODEM) != 0;
  // With everyFlag false and no modem bit, the LAN and dial-up installed bits together give just
  // "LAN"; noDialup drops the dial-up word even when everyFlag is true.
  const bool dialupTold = !settings.noDialup && (everyFlag || dialupLink);
  const hostapi::tDWORD told = dialupTold ? flags : flags & ~ndhost::INTERNET_RAS_INSTALLED;
  std::vector<std::string> words;
  hostapi::tDWORD known = 0;
  for (const FlagWord& f : kFlagWords) {
    // Collects the table's bits whether or not they are set, so that what is left of told after
    // the loop is unknown to the table.
    known |= f.bit;
    if (told & f.bit) words.push_back(f.word);
  }
  // Unknown bits share one word: 0x100 and 0x200 together come out as "0x300".
  if (told & ~known) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(told & ~known));
    words.push_back(text);
  }
  return words;
}

const char* OutcomeName(ndhost::ProbeResult outcome) {
  switch (outcome) {
    case ndhost::ProbeResult::kAnswered: return "answered";
    case ndhost::ProbeResult::kNotResolved: return "not_resolved";
    case ndhost::ProbeResult::kRefused: return "refused";
    case ndhost::ProbeResult::kTimedOut: return "timed_out";
    case ndhost::ProbeResult::kNoRoute: return "no_route";
    case ndhost::ProbeResult::kFailed: return "failed";
    case ndhost::ProbeResult::kHttpNotSent: return "http_not_sent";
    case ndhost::ProbeResult::kBadUrl: return "bad_url";
    // Having no default label lets a compiler that checks switches point out an enumerator added
    // later; a pending attempt leaves the switch and becomes "no_answer".
    case ndhost::ProbeResult::kPending: break;
  }
  return "no_answer";
}

const char* AnsweredByName(ndhost::ProbeKind by) {
  switch (by) {
    case ndhost::ProbeKind::kIcmp: return "icmp";
    case ndhost::ProbeKind::kConnect: return "connect";
    case ndhost::ProbeKind::kHttp: return "http";
    case ndhost::ProbeKind::kNone: break;
  }
  return "none";
}

std::string AnsweredByWords(ndhost::ProbeKind by) {
  switch (by) {
    case ndhost::ProbeKind::kIcmp: return "ICMP echo";
    case ndhost::ProbeKind::kConnect: return "TCP connect";
    case ndhost::ProbeKind::kHttp: return "TCP connect + HTTP request";
    case ndhost::ProbeKind::kNone: break;
  }
  return "no probe";
}

std::string OutcomeWords(const ndhost::ProbeAttempt& attempt, const LocalFacts& local) {
  const char* icmpFailed = local.icmpUnusable.empty() ? "no ICMP echo reply" : "ICMP not usable";
  // Goes before the outcome of the probe that followed the failed echo, as in "no ICMP echo reply,
  // then connection refused"; answered, unresolved and unusable-URL results leave it out.
  std::string icmp = attempt.icmpUnanswered ? std::string(icmpFailed) + ", then " : "";
  switch (attempt.result) {
    case ndhost::ProbeResult::kAnswered: return "answered (" + AnsweredByWords(attempt.answeredBy) + ")";
    case ndhost::ProbeResult::kNotResolved: return "name not resolved";
    case ndhost::ProbeResult::kRefused: return icmp + "connection refused";
    case ndhost::ProbeResult::kTimedOut: return icmp + "no answer, gave up after " + Seconds(attempt.seconds);
    case ndhost::ProbeResult::kNoRoute: return icmp + "no route to the server";
    case ndhost::ProbeResult::kFailed:
      return icmp + "connection failed (Winsock error " + std::to_string(attempt.errorCode) + ")";
    case ndhost::ProbeResult::kHttpNotSent: return icmp + "connected, but the HTTP request could not be sent";
    case ndhost::ProbeResult::kBadUrl: return "URL not usable by the module";
    case ndhost::ProbeResult::kPending:
      if (attempt.probe == ndhost::ProbeKind::kHttp) return "connected, HTTP request sent, no reply yet";
      break;
  }
  // A pending attempt without an HTTP request ends here, where the ICMP words stand alone because
  // no later outcome can follow ", then".
  return attempt.icmpUnanswered ? icmpFailed : "no answer";
}

std::string AttemptTarget(const ndhost::ProbeAttempt& attempt, size_t index, const Settings& settings) {
  if (attempt.viaProxy) return "proxy " + Endpoint(attempt.host, attempt.proxyPort);
  if (index < settings.servers.size()) return settings.servers[index].url;
  return attempt.host;
}

// The proxy test comes first because the attempt's host and port are then the proxy's, while the
// index would still select a server from the list.
std::string AttemptEndpoint(const ndhost::ProbeAttempt& attempt, size_t index, const Settings& settings) {
  if (attempt.viaProxy) return Endpoint(attempt.host, attempt.proxyPort);
  // An echo has no port.
  if (attempt.probe == ndhost::ProbeKind::kIcmp) return attempt.host;
  if (index < settings.servers.size()) {
    return Endpoint(settings.servers[index].host, settings.servers[index].port);
  }
  return attempt.host;
}

std::string PendingWords(const std::vector<std::string>& targets, bool requestSent) {
  if (requestSent) return "no reply yet from " + Joined(targets) + " (connected, HTTP request sent)";
  return "no answer yet from " + Joined(targets);
}

std::string PendingWords(const ndhost::ProbeAttempt& attempt, size_t index, const Settings& settings) {
  return PendingWords({AttemptTarget(attempt, index, settings)}, attempt.probe == ndhost::ProbeKind::kHttp);
}

// Goes through the stages of a pass and returns at the first one that explains the failure:
// network, ICMP, start of the sweep, proxy, name resolution, then the outcome the attempts share.
// The order carries preconditions: the checks from the proxy on read the first attempt or judge
// the whole list, so the test for an empty list must stay ahead of them.
std::string NotReachableReason(const ndhost::ProbeFacts& facts, const Settings& settings,
                               const LocalFacts& local) {
  if (facts.networkSeen && !facts.networkFound) {
    return local.ipv6Only ? "no IPv4 network: this machine has IPv6 addresses only, and "
                            "netdetect looks at IPv4"
                          : "no network";
  }
  // Masks the ICMP bit out, so a TCP or HTTP flag beside it makes this false; flags of 0 also
  // count as ICMP only, which is why an attempt with an unanswered echo is required as well.
  const bool icmpOnly = (settings.policy.probeFlags & ~hostapi::tDWORD{hostapi::pfIcmp}) == 0;
  const bool icmpFailed = std::any_of(facts.attempts.begin(), facts.attempts.end(),
                                      [](const ndhost::ProbeAttempt& a) { return a.icmpUnanswered; });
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
  const ndhost::ProbeAttempt& first = facts.attempts.front();
  // A proxy attempt at the front speaks for the whole sweep, so its own outcome is told, as in
  // "proxy HOST:PORT: connection refused", and not a sentence about servers.
  if (first.viaProxy) {
    return AttemptTarget(first, 0, settings) + ": " + OutcomeWords(first);
  }
  // The default servers are public: names of theirs that resolve only to
  // addresses no public server has, where nothing answers, are a resolver
  // that hides the Internet (a sinkhole), not a portal.
  const auto resolvedReserved = [](const ndhost::ProbeAttempt& a) {
    return a.address.empty() || !ndhost::IsPublicAddress(a.address);
  };
  // At least one name must have resolved: the test above lets empty addresses pass, so without
  // this a list where no name resolved would be blamed on a misleading resolver. One public
  // address among the attempts is enough to rule that reason out.
  const auto resolved = std::find_if(facts.attempts.begin(), facts.attempts.end(),
                                     [](const ndhost::ProbeAttempt& a) { return !a.address.empty(); });
  if (settings.defaultServers && resolved != facts.attempts.end() &&
      std::all_of(facts.attempts.begin(), facts.attempts.end(), resolvedReserved)) {
    return "the name server sends the servers' names to " + resolved->address +
           ", an address no public server has, and nothing answers there: this network's resolver "
           "hides the Internet";
  }
  const ndhost::ProbeResult common = CommonOutcome(facts.attempts);
  // Adds the cause in front of the common sentence: "no name server answers: no server's name was
  // resolved".
  if (common == ndhost::ProbeResult::kNotResolved && local.noNameServer) {
    return "no name server answers: " + AllServers(common, facts.attempts.size());
  }
  return AllServers(common, facts.attempts.size());
}

}  // namespace ndcli

// Turning the probe outcomes the host collected into words: the connection
// flags, how each server's probe ended, and one short reason why the
// Internet is not reachable.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <host/probe_outcomes.h>
#include <hostapi/abi.h>

#include "local_facts.h"
#include "settings.h"

namespace ndcli {

// "1.2 s": a time as the command's lines give it.
std::string Seconds(double seconds);
std::string Seconds(std::chrono::milliseconds ms);
// Words joined with commas: "LAN, proxy".
std::string Joined(const std::vector<std::string>& words);

// "LAN", "modem", "proxy", ... in bit order; unknown bits as hex.
// "dial-up installed" is the system's claim that dial-up software exists,
// which the layer makes on every machine: it is told only with a dial-up
// link (the modem bit) or when `everyFlag` asks for each bit, and never when
// the settings keep the module from loading the dial-up library.
std::vector<std::string> ConnectionWords(hostapi::tDWORD flags, const Settings& settings, bool everyFlag);

// Stable names for JSON ("answered", "refused", ...).
const char* OutcomeName(ndhost::ProbeResult outcome);
const char* AnsweredByName(ndhost::ProbeKind by);
// Words for people: "refused the connection", ...
// With ICMP unusable an ICMP failure is told as such, not as an echo that
// went unanswered.
std::string OutcomeWords(const ndhost::ProbeAttempt& attempt, const LocalFacts& local = {});
std::string AnsweredByWords(ndhost::ProbeKind by);

// What an attempt was aimed at, for people: the server URL (its index in the
// sweep is its index in the list) or "proxy HOST:PORT".
std::string AttemptTarget(const ndhost::ProbeAttempt& attempt, size_t index, const Settings& settings);
// Attempts still under way: "no answer yet from TARGET, ...", or once their
// request was sent "no reply yet from TARGET, ... (connected, HTTP request
// sent)".
std::string PendingWords(const std::vector<std::string>& targets, bool requestSent);
// The same for one attempt, its request sent when its probe is HTTP.
std::string PendingWords(const ndhost::ProbeAttempt& attempt, size_t index, const Settings& settings);
// host:port of an attempt.
std::string AttemptEndpoint(const ndhost::ProbeAttempt& attempt, size_t index, const Settings& settings);

// Why the Internet was found not reachable: "no network", "every server
// refused the connection", "proxy 192.0.2.8:3128 did not answer", ...
// What the command saw itself comes first where it explains the failure: an
// IPv6-only network, ICMP that could not be used by a check that had no other
// probe.
std::string NotReachableReason(const ndhost::ProbeFacts& facts, const Settings& settings,
                               const LocalFacts& local = {});

}  // namespace ndcli

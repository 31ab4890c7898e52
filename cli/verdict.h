// The host's judgement of a call or a pass (host/connectivity.h) in the
// command's words, JSON and exit status, the same for check, wait and watch.
#pragma once

#include <string>

#include <host/connectivity.h>
#include <host/probe_outcomes.h>
#include <nlohmann/json.hpp>

#include "local_facts.h"
#include "settings.h"

namespace ndcli {

inline constexpr int kExitPortal = 3;
inline constexpr int kExitLimited = 4;

// 0 when `level` is at least `accept`; else 1 (none, local), 3 (portal),
// 4 (limited).
int ExitStatusFor(ndhost::Connectivity level, ndhost::Connectivity accept);

// The one judgement of a call's, a pass's or an event's facts, made where
// they are complete; whatever shows their level reads it from the result.
ndhost::JudgedFacts JudgeFacts(ndhost::ProbeFacts facts, const Settings& settings);

// What one attempt showed, in words: "answered: HTTP 404 Not Found",
// "connected, HTTP request sent, no reply in 9.9 s", "redirected to
// http://portal.example/ (HTTP 302 Found): a portal; sign in there", ...;
// for an attempt nothing answered, how it failed. `index`: the attempt's
// in the facts.
std::string AttemptWords(const ndhost::JudgedFacts& judged, size_t index, const LocalFacts& local = {});

// What the level rests on: "URL answered: HTTP 200 OK", "URL connected,
// HTTP request sent, no reply in 9.9 s"; below limited, why nothing
// answered.
std::string EvidenceWords(const ndhost::JudgedFacts& judged, const Settings& settings,
                          const LocalFacts& local = {});

// The verdict after "internet:": "reachable: URL answered: HTTP 200 OK",
// "portal: URL ...", "limited: URL ...", "not reachable: REASON".
std::string VerdictWords(const ndhost::JudgedFacts& judged, const Settings& settings,
                         const LocalFacts& local = {});

// The portal's address when the level is portal and one is known, else empty.
std::string PortalOf(const ndhost::JudgedFacts& judged);

// What answered for an attempt, by its JSON name: "connect" for a sent
// request that no reply followed (the connection was all that answered).
const char* AnsweredByName(const ndhost::ProbeAttempt& attempt);

// One attempt as JSON (the attempt at `index` of the facts' sweep order).
nlohmann::ordered_json AttemptJson(const ndhost::JudgedFacts& judged, size_t index, const Settings& settings);
// The attempt the judgement rests on as JSON, or null.
nlohmann::ordered_json EvidenceJson(const ndhost::JudgedFacts& judged, const Settings& settings);

}  // namespace ndcli

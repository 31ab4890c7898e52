/*
 * Turns the judged facts of a probe pass into what the user gets: an exit status, a sentence and
 * JSON. JudgeFacts comes first, since the words and the JSON both read levels, grades and evidence
 * from the JudgedFacts it makes. The sentence is built from the inside out, with the attempt's
 * grade put into words, its target set before them and a label before both. The JSON takes the
 * same grades but keeps them as separate fields.
 */
#include "verdict.h"

#include <cmath>
#include <utility>

#include "printable.h"
#include "reasons.h"

namespace ndcli {

namespace {

using json = nlohmann::ordered_json;
using ndhost::Connectivity;

// Bounds of what a reply shows: enough for a status line or a banner.
constexpr size_t kReasonLimit = 60;
constexpr size_t kQuoteLimit = 80;
constexpr size_t kJsonLineLimit = 200;

std::string Status(const ndhost::HttpReply& reply) {
  std::string text = "HTTP " + std::to_string(reply.status);
  if (!reply.reason.empty()) text += " " + PrintableShort(reply.reason, kReasonLimit);
  return text;
}

std::string PortalWords(const ndhost::ProbeAttempt& a, const ndhost::AttemptGrade& g) {
  // The 511 and redirect cases dereference g.reply unchecked, so a grade with either sign must
  // carry a reply; a reserved address is told from the name's resolution and needs none.
  switch (g.sign) {
    case ndhost::PortalSign::kReservedAddress:
      return "resolved to " + g.portal +
             ", an address no public server has: something on this network answers for the name "
             "(a portal, a local mirror)";
    case ndhost::PortalSign::kStatus511:
      return "answered " + Status(*g.reply) + ": a portal asks to sign in" +
             (g.portal.empty() ? "" : " at " + PrintableShort(g.portal, kQuoteLimit));
    case ndhost::PortalSign::kRedirectElsewhere:
      return "redirected to " + PrintableShort(g.portal, kQuoteLimit) + " (" + Status(*g.reply) +
             "): a portal; sign in there";
    case ndhost::PortalSign::kNone: break;
  }
  return OutcomeWords(a);
}

std::string GradeWords(const ndhost::ProbeAttempt& a, const ndhost::AttemptGrade& g, const LocalFacts& local) {
  switch (g.level) {
    case Connectivity::kPortal: return PortalWords(a, g);
    case Connectivity::kLimited:
      // Limited covers two cases told apart by the reply: none came after the request, or one came
      // whose first line is quoted because it is not HTTP.
      if (!g.reply) return "connected, HTTP request sent, no reply in " + Seconds(a.seconds);
      return "answered, but not with HTTP: \"" + PrintableShort(g.reply->firstLine, kQuoteLimit) + "\"";
    case Connectivity::kFull: {
      // Without a reply to quote, as when ICMP or a bare connect answered, the words name the kind
      // of probe instead.
      std::string words = g.reply ? "answered: " + Status(*g.reply) : "answered (" + AnsweredByWords(a.answeredBy) + ")";
      if (a.viaProxy) words += "; the proxy's own route onward was not checked";
      return words;
    }
    case Connectivity::kNone:
    case Connectivity::kLocal: break;
  }
  return OutcomeWords(a, local);
}

json OrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// The name of an attempt's result: a sent request that no reply followed is
// not an answer, whatever the module counted.
const char* ResultName(const ndhost::ProbeAttempt& a) {
  if (a.result == ndhost::ProbeResult::kAnswered && a.answeredBy == ndhost::ProbeKind::kHttp && !a.replied)
    return "no_reply";
  return OutcomeName(a.result);
}

}  // namespace

const char* AnsweredByName(const ndhost::ProbeAttempt& a) {
  // With no reply to the request, only the connection is proven, so an attempt counted as answered
  // by HTTP is named as answered by connect.
  return std::string_view(ResultName(a)) == "no_reply" ? AnsweredByName(ndhost::ProbeKind::kConnect)
                                                       : AnsweredByName(a.answeredBy);
}

namespace {

json ProbeName(ndhost::ProbeKind kind) {
  return kind == ndhost::ProbeKind::kNone ? json(nullptr) : json(AnsweredByName(kind));
}

// The server URL an attempt stood for. Through a proxy the module probes
// the proxy alone, for the first server's URL, whose proxy it asked for.
std::string AttemptUrl(const ndhost::ProbeAttempt& a, size_t index, const Settings& s) {
  const size_t server = a.viaProxy ? 0 : index;
  // The traced host stands in when the attempt has no matching entry in the server list.
  return server < s.servers.size() ? s.servers[server].url : a.host;
}

}  // namespace

int ExitStatusFor(Connectivity level, Connectivity accept) {
  // Relies on Connectivity being declared from worst to best. A portal gives 0 when accept is
  // kPortal, and kExitPortal only when accept is set higher.
  if (level >= accept) return 0;
  switch (level) {
    case Connectivity::kPortal: return kExitPortal;
    case Connectivity::kLimited: return kExitLimited;
    default: return 1;
  }
}

ndhost::JudgedFacts JudgeFacts(ndhost::ProbeFacts facts, const Settings& settings) {
  // Whether the embedded servers were used is passed on because their names are known to resolve
  // to public addresses, which configured ones need not.
  return ndhost::JudgedFacts(std::move(facts), settings.defaultServers);
}

std::string AttemptWords(const ndhost::JudgedFacts& judged, size_t index, const LocalFacts& local) {
  return GradeWords(judged.facts().attempts[index], judged.grade(index), local);
}

std::string EvidenceWords(const ndhost::JudgedFacts& judged, const Settings& s, const LocalFacts& local) {
  const ndhost::ProbeFacts& f = judged.facts();
  const ndhost::Judgement& j = judged.judgement();
  // A negative evidence means no attempt backs the verdict; it must be caught before the cast
  // below, which would make it a huge index.
  if (j.level <= Connectivity::kLocal || j.evidence < 0) return NotReachableReason(f, s, local);
  const auto index = static_cast<size_t>(j.evidence);
  const ndhost::ProbeAttempt& a = f.attempts[index];
  return AttemptTarget(a, index, s) + " " + GradeWords(a, j.grade(), local);
}

std::string VerdictWords(const ndhost::JudgedFacts& judged, const Settings& s, const LocalFacts& local) {
  const ndhost::Judgement& j = judged.judgement();
  // The "not reachable" test matches the one in EvidenceWords, so the label and the reason after
  // it agree.
  const char* label = j.level == Connectivity::kFull                                   ? "reachable"
                      : j.level <= Connectivity::kLocal || j.evidence < 0 ? "not reachable"
                                                                           : ndhost::ConnectivityName(j.level);
  return std::string(label) + ": " + EvidenceWords(judged, s, local);
}

std::string PortalOf(const ndhost::JudgedFacts& judged) {
  return judged.level() == Connectivity::kPortal ? judged.judgement().grade().portal : "";
}

json AttemptJson(const ndhost::JudgedFacts& judged, size_t index, const Settings& s) {
  const ndhost::ProbeAttempt& a = judged.facts().attempts[index];
  const ndhost::AttemptGrade& grade = judged.grade(index);
  json j = json::object();
  j["url"] = AttemptUrl(a, index, s);
  j["target"] = AttemptTarget(a, index, s);
  j["endpoint"] = AttemptEndpoint(a, index, s);
  j["via_proxy"] = a.viaProxy;
  // Left out when nothing was resolved, unlike the fields below that stay present as null.
  if (!a.address.empty()) j["address"] = a.address;
  j["probe"] = ProbeName(a.probe);
  j["answered_by"] = a.answeredBy == ndhost::ProbeKind::kNone ? json(nullptr) : json(AnsweredByName(a));
  j["result"] = ResultName(a);
  j["error"] = a.errorCode;
  // Rounded to the nearest millisecond: 0.2506 s gives 251.
  j["ms"] = std::llround(a.seconds * 1000);
  j["icmp_unanswered"] = a.icmpUnanswered;
  j["connectivity"] = ndhost::ConnectivityName(grade.level);
  j["http_status"] = grade.reply && grade.reply->isHttp ? json(grade.reply->status) : json(nullptr);
  // Depends on a.replied and not on the grade, so a reply that is not HTTP still shows its first
  // line while http_status is null.
  j["reply"] = a.replied ? json(PrintableShort(ndhost::ReadHttpReply(a.reply).firstLine, kJsonLineLimit))
                         : json(nullptr);
  j["portal"] = OrNull(grade.level == Connectivity::kPortal ? grade.portal : "");
  return j;
}

json EvidenceJson(const ndhost::JudgedFacts& judged, const Settings& s) {
  const int evidence = judged.judgement().evidence;
  // Becomes a JSON null, so a caller can store the result without testing for evidence first.
  if (evidence < 0) return nullptr;
  return AttemptJson(judged, static_cast<size_t>(evidence), s);
}

}  // namespace ndcli

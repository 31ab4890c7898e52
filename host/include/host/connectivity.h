// How far the Internet is reachable, judged by the host from the evidence of
// one IsInetAvailable call or one detection pass: the attempts its traces
// told and the first bytes of each reply. The module's own answer (a sent
// request is enough) is not changed by this; the host grades it.
//
// Levels, lowest first:
//   none     no network (or no connection the module probes over);
//   local    a network, but no server or proxy answered;
//   limited  something answered, but not as asked: the HTTP request was sent
//            and no reply came; or the reply is not HTTP;
//   portal   the reply shows interception: status 511; a redirect whose
//            Location, read as a browser reads it, names another host than
//            the one asked; or a server of the embedded default list whose
//            name resolved to an address no public server has, and
//            something answered there (where nothing does, the resolver
//            hides the Internet: local);
//   full     an HTTP status line from the server asked with no portal sign;
//            or, where no HTTP request was sent (probes without http, a
//            port other than 80), the probe that ran answered; through a
//            proxy, the proxy answered.
// A call's level is the highest of its attempts' (one server that answers
// fully outweighs a hijacked name), and its evidence the first attempt at
// that level.
//
// Pure functions of their arguments, and values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/probe_outcomes.h"

namespace ndhost {

enum class Connectivity { kNone, kLocal, kLimited, kPortal, kFull };

// "none", "local", "limited", "portal", "full".
const char* ConnectivityName(Connectivity level);
std::optional<Connectivity> ParseConnectivity(std::string_view name);

// What the first bytes of a reply show. The module peeks once, at most 1023
// bytes, as soon as any arrive: a reply may be cut anywhere, so only what is
// whole counts. The status line counts once its three-digit code is seen;
// a header line only with its line end (a cut Location may name a host
// that is cut too); the headers are complete at their empty line.
struct HttpReply {
  bool isHttp = false;  // "HTTP/" digit ["." digit] SP three digits
  int status = 0;
  std::string reason;      // the reason phrase as far as it was seen
  std::string firstLine;   // the first line (or all the bytes when none ends), raw
  std::optional<std::string> location;  // the Location header, when seen whole
  bool headersComplete = false;
};

HttpReply ReadHttpReply(std::string_view bytes);

// A host in the one form both sides of a comparison take: as a browser
// reads it from a URL (IDNA, addresses in one form, lower case), without a
// final dot. Text that is no host is only lowered.
std::string HostKey(std::string_view host);

// The host (its HostKey) a browser that asked http://askedHost/ goes to
// when it follows `location`: a relative reference stays on the host asked.
// nullopt when the browser goes to no web server: the Location is refused
// as a URL, or its scheme is neither http nor https.
std::optional<std::string> RedirectHost(std::string_view location, std::string_view askedHost);

// False for the addresses that no public server has: 0/8, 10/8, 100.64/10
// (shared), 127/8, 169.254/16, 172.16/12, 192.0.0/24, 192.0.2/24,
// 192.88.99/24, 192.168/16, 198.18/15, 198.51.100/24, 203.0.113/24,
// 224/4 and 240/4; and for text that is not a dotted IPv4 address.
bool IsPublicAddress(std::string_view dotted);

enum class PortalSign { kNone, kStatus511, kRedirectElsewhere, kReservedAddress };

struct AttemptGrade {
  Connectivity level = Connectivity::kLocal;
  PortalSign sign = PortalSign::kNone;
  // portal: where to sign in (the Location) or the address the name
  // resolved to; empty when the reply names none.
  std::string portal;
  std::optional<HttpReply> reply;  // when the module saw bytes after the request
};

// `publicServer`: the attempt's server is one of the embedded default list,
// which only public servers are on.
AttemptGrade GradeAttempt(const ProbeAttempt& attempt, bool publicServer);

struct Judgement {
  Connectivity level = Connectivity::kNone;
  int evidence = -1;  // index of the attempt the level rests on; -1 when none
  // Every attempt's grade, in the order of the facts' attempts (also where
  // the level is none: the attempts are still shown).
  std::vector<AttemptGrade> grades;

  // The grade of the attempt the level rests on; a local one's when none.
  const AttemptGrade& grade() const;
};

// `defaultServers`: the URL list is the embedded default one.
Judgement Judge(const ProbeFacts& facts, bool defaultServers);

// The facts of one call, pass or event with the judgement made of them,
// once, when they were complete: every level, grade and evidence shown of
// these facts (in words, JSON, an exit status, an environment, a wait's
// condition, a metric) is read from here, so none can come from other
// facts or be judged otherwise. Default: no facts, level none.
class JudgedFacts {
 public:
  JudgedFacts() = default;
  JudgedFacts(ProbeFacts facts, bool defaultServers)
      : m_Facts(std::move(facts)), m_Judgement(Judge(m_Facts, defaultServers)) {}

  const ProbeFacts& facts() const { return m_Facts; }
  const Judgement& judgement() const { return m_Judgement; }
  Connectivity level() const { return m_Judgement.level; }
  // The grade of the attempt at `index` of the facts.
  const AttemptGrade& grade(size_t index) const { return m_Judgement.grades[index]; }

 private:
  ProbeFacts m_Facts;
  Judgement m_Judgement;
};

}  // namespace ndhost

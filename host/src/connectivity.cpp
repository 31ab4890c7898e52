#include "host/connectivity.h"

#include "host/web_url.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace ndhost {

namespace {

constexpr std::array<const char*, 5> kNames = {"none", "local", "limited", "portal", "full"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "HTTP/" digit ["." digit] SP three digits, followed by SP, a line end or
// the end of what was seen. Sets status and reason.
bool ReadStatusLine(std::string_view line, HttpReply& reply) {
  if (line.substr(0, 5) != "HTTP/" || line.size() < 6 || !IsDigit(line[5])) return false;
  size_t at = 6;
  if (at + 1 < line.size() && line[at] == '.' && IsDigit(line[at + 1])) at += 2;
  if (at >= line.size() || line[at] != ' ') return false;
  ++at;
  if (line.size() < at + 3 || !IsDigit(line[at]) || !IsDigit(line[at + 1]) || !IsDigit(line[at + 2])) return false;
  const size_t end = at + 3;
  if (end < line.size() && line[end] != ' ') return false;
  reply.status = (line[at] - '0') * 100 + (line[at + 1] - '0') * 10 + (line[at + 2] - '0');
  reply.reason = std::string(Trimmed(end < line.size() ? line.substr(end + 1) : std::string_view()));
  reply.isHttp = true;
  return true;
}

// The line at `at` and where the next begins; `whole` when a line end
// closed it.
std::string_view NextLine(std::string_view bytes, size_t& at, bool& whole) {
  const size_t lf = bytes.find('\n', at);
  whole = lf != std::string_view::npos;
  std::string_view line = bytes.substr(at, whole ? lf - at : std::string_view::npos);
  at = whole ? lf + 1 : bytes.size();
  if (whole && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool ParseDotted(std::string_view text, uint32_t& address) {
  address = 0;
  int parts = 0;
  size_t at = 0;
  while (parts < 4) {
    unsigned value = 0;
    size_t digits = 0;
    while (at < text.size() && IsDigit(text[at]) && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[at++] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    address = (address << 8) | value;
    ++parts;
    if (parts < 4) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
  }
  return at == text.size();
}

struct Range {
  uint32_t base;
  int bits;
};

constexpr uint32_t Dotted(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

constexpr Range kNotPublic[] = {
    {Dotted(0, 0, 0, 0), 8},      {Dotted(10, 0, 0, 0), 8},     {Dotted(100, 64, 0, 0), 10},
    {Dotted(127, 0, 0, 0), 8},    {Dotted(169, 254, 0, 0), 16}, {Dotted(172, 16, 0, 0), 12},
    {Dotted(192, 0, 0, 0), 24},   {Dotted(192, 0, 2, 0), 24},   {Dotted(192, 88, 99, 0), 24},
    {Dotted(192, 168, 0, 0), 16}, {Dotted(198, 18, 0, 0), 15},  {Dotted(198, 51, 100, 0), 24},
    {Dotted(203, 0, 113, 0), 24}, {Dotted(224, 0, 0, 0), 4},    {Dotted(240, 0, 0, 0), 4},
};

bool IsRedirect(int status) { return status >= 300 && status <= 399; }

}  // namespace

const char* ConnectivityName(Connectivity level) { return kNames[static_cast<size_t>(level)]; }

std::optional<Connectivity> ParseConnectivity(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (name == kNames[i]) return static_cast<Connectivity>(i);
  return std::nullopt;
}

HttpReply ReadHttpReply(std::string_view bytes) {
  HttpReply reply;
  size_t at = 0;
  bool whole = false;
  const std::string_view first = NextLine(bytes, at, whole);
  reply.firstLine = std::string(first);
  std::string_view statusLine = first;
  // An interim reply (1xx: 100 Continue, 103 Early Hints) comes before the
  // real one: its header block is skipped and the next status line read in
  // its place. Where the bytes end first, the interim status is what was seen.
  while (true) {
    if (!ReadStatusLine(statusLine, reply) || !whole) return reply;
    reply.location.reset();
    bool blockEnded = false;
    while (at < bytes.size()) {
      const std::string_view line = NextLine(bytes, at, whole);
      if (!whole) return reply;  // cut: its value may be cut too
      if (line.empty()) {
        blockEnded = true;
        break;
      }
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos && EqualNoCase(line.substr(0, colon), "location") && !reply.location) {
        reply.location = std::string(Trimmed(line.substr(colon + 1)));
      }
    }
    const bool interim = reply.status >= 100 && reply.status <= 199;
    if (!interim || !blockEnded || at >= bytes.size()) {
      reply.headersComplete = blockEnded;
      return reply;
    }
    HttpReply next;
    statusLine = NextLine(bytes, at, whole);
    if (!ReadStatusLine(statusLine, next)) return reply;
    next.firstLine = reply.firstLine;
    reply = std::move(next);
  }
}

std::string HostKey(std::string_view host) {
  std::string key = ParseUrlHost(host).value_or(std::string(host));
  if (!key.empty() && key.back() == '.') key.pop_back();
  for (char& c : key) c = Lower(c);
  return key;
}

std::optional<std::string> RedirectHost(std::string_view location, std::string_view askedHost) {
  WebUrl asked;
  asked.scheme = "http";
  asked.hasHost = true;
  asked.host = std::string(askedHost);
  const std::optional<WebUrl> target = ResolveUrl(location, &asked);
  if (!target || (target->scheme != "http" && target->scheme != "https")) return std::nullopt;
  return HostKey(target->host);
}

bool IsPublicAddress(std::string_view dotted) {
  uint32_t address = 0;
  if (!ParseDotted(dotted, address)) return false;
  for (const Range& range : kNotPublic) {
    const uint32_t mask = ~uint32_t{0} << (32 - range.bits);
    if ((address & mask) == range.base) return false;
  }
  return true;
}

AttemptGrade GradeAttempt(const ProbeAttempt& attempt, bool publicServer) {
  AttemptGrade grade;
  if (attempt.replied) grade.reply = ReadHttpReply(attempt.reply);
  // A name of the default list that resolves where no public server is:
  // whatever answers there stands in for it (a portal, a local mirror).
  // Where nothing answers there, nothing stands in: the resolver hides the
  // Internet (a sinkhole), and there is no portal to sign in to.
  if (publicServer && !attempt.viaProxy && !attempt.address.empty() && !IsPublicAddress(attempt.address) &&
      attempt.result == ProbeResult::kAnswered) {
    grade.level = Connectivity::kPortal;
    grade.sign = PortalSign::kReservedAddress;
    grade.portal = attempt.address;
    return grade;
  }
  if (attempt.result != ProbeResult::kAnswered) return grade;  // local
  // An echo or a connection was all the probes asked for (or, on a port
  // other than 80, all the module sends): that is the evidence.
  if (attempt.answeredBy != ProbeKind::kHttp) {
    grade.level = Connectivity::kFull;
    return grade;
  }
  if (!attempt.replied) {
    grade.level = Connectivity::kLimited;
    return grade;
  }
  const HttpReply& reply = *grade.reply;
  if (!reply.isHttp) {
    grade.level = Connectivity::kLimited;
    return grade;
  }
  if (reply.status == 511) {
    grade.level = Connectivity::kPortal;
    grade.sign = PortalSign::kStatus511;
    grade.portal = reply.location.value_or("");
    return grade;
  }
  // The same host over another scheme or port is the server's own answer;
  // a relative Location stays on the host asked. A redirect whose Location
  // was not among the bytes seen, or that a browser would not follow to a
  // web server (refused as a URL, another scheme), shows no sign: the
  // status line alone is the server's answer.
  if (IsRedirect(reply.status) && reply.location) {
    const std::optional<std::string> host = RedirectHost(*reply.location, attempt.host);
    if (host && *host != HostKey(attempt.host)) {
      grade.level = Connectivity::kPortal;
      grade.sign = PortalSign::kRedirectElsewhere;
      grade.portal = *reply.location;
      return grade;
    }
  }
  grade.level = Connectivity::kFull;
  return grade;
}

const AttemptGrade& Judgement::grade() const {
  static const AttemptGrade kNoEvidence;
  return evidence < 0 ? kNoEvidence : grades[static_cast<size_t>(evidence)];
}

Judgement Judge(const ProbeFacts& facts, bool defaultServers) {
  Judgement judgement;
  judgement.grades.reserve(facts.attempts.size());
  for (const ProbeAttempt& attempt : facts.attempts) judgement.grades.push_back(GradeAttempt(attempt, defaultServers));
  // No network, or a connection the module does not probe over (neither
  // LAN nor a connected dial-up link): the sweep never started.
  if ((facts.networkSeen && !facts.networkFound) || !facts.sweepStarted) return judgement;
  judgement.level = Connectivity::kLocal;
  for (size_t i = 0; i < judgement.grades.size(); ++i) {
    const Connectivity level = judgement.grades[i].level;
    if (judgement.evidence < 0 || level > judgement.level) {
      judgement.level = level;
      judgement.evidence = static_cast<int>(i);
    }
  }
  return judgement;
}

}  // namespace ndhost

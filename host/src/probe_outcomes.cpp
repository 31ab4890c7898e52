#include "host/probe_outcomes.h"

#include <chrono>

#include <hostapi/reply_text.h>
#include <hostapi/trace_texts.h>
#include <win32/winsock_sockets.h>

#include "host/connection_flags.h"

namespace ndhost {

namespace {

using hostapi::IsTrace;
namespace tt = hostapi::trace;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Text(va_list& values) {
  const char* text = va_arg(values, const char*);
  return text != nullptr ? text : "";
}

int Int(va_list& values) { return va_arg(values, int); }

ProbeResult ConnectFailure(int error) {
  switch (error) {
    case win32::WSAECONNREFUSED: return ProbeResult::kRefused;
    case win32::WSAETIMEDOUT: return ProbeResult::kTimedOut;
    case win32::WSAENETUNREACH:
    case win32::WSAEHOSTUNREACH: return ProbeResult::kNoRoute;
    default: return ProbeResult::kFailed;
  }
}

bool StartsPass(const char* format) {
  return IsTrace(format, tt::kConnectedStateResult) || IsTrace(format, tt::kNetworkAliveResult) ||
         IsTrace(format, tt::kNetworkFound);
}

}  // namespace

const ProbeAttempt* ProbeFacts::Answered() const {
  for (const ProbeAttempt& attempt : attempts) {
    if (attempt.result == ProbeResult::kAnswered) return &attempt;
  }
  return nullptr;
}

void ProbeOutcomes::Feed(const char* format, va_list values, int socketError) {
  ReportCallback report;
  PassReport passReport;
  {
    va_list own;
    va_copy(own, values);
    std::lock_guard lock(m_Mutex);
    passReport = FeedLocked(format, own, socketError);
    // Copied only when it is called: every trace passes here.
    if (passReport != PassReport::kNone) report = m_Report;
    va_end(own);
  }
  if (passReport != PassReport::kNone && report) report(passReport);
}

ProbeFacts ProbeOutcomes::Snapshot() const {
  std::lock_guard lock(m_Mutex);
  return m_Facts;
}

void ProbeOutcomes::SetReportCallback(ReportCallback callback) {
  std::lock_guard lock(m_Mutex);
  m_Report = std::move(callback);
}

void ProbeOutcomes::Start(ProbeAttempt attempt) {
  // The attempt before in this sweep ended at its last trace: this one's
  // time begins there (the first one's at the sweep's start).
  if (m_bSweepHasAttempt) m_AttemptStart = m_LastStamp;
  m_bSweepHasAttempt = true;
  m_bProxyResolving = false;
  m_Facts.attempts.push_back(std::move(attempt));
  m_bHttpSent = m_bHttpSendFailed = false;
  Stamp(m_Facts.attempts.back());
}

void ProbeOutcomes::Stamp(ProbeAttempt& attempt) {
  m_LastStamp = Now();
  attempt.seconds = m_LastStamp - m_AttemptStart;
}

// The attempt a probe trace belongs to: the last one while it is still open
// for the same host, else a new one.
ProbeAttempt& ProbeOutcomes::Current(const std::string& host) {
  auto& attempts = m_Facts.attempts;
  if (attempts.empty() || attempts.back().result != ProbeResult::kPending || attempts.back().host != host) {
    Start(ProbeAttempt{host});
  }
  Stamp(attempts.back());
  return attempts.back();
}

// The attempt a resolution trace belongs to: the module resolves each server
// it takes up once, first, so a resolution begins a new attempt, whatever
// its host, unless it is the proxy's that was just announced.
ProbeAttempt& ProbeOutcomes::Resolving(const std::string& host) {
  auto& attempts = m_Facts.attempts;
  if (!m_bProxyResolving || attempts.empty() || attempts.back().host != host) Start(ProbeAttempt{host});
  m_bProxyResolving = false;
  Stamp(attempts.back());
  return attempts.back();
}

void ProbeOutcomes::Settle(ProbeAttempt& attempt, ProbeResult result) {
  attempt.result = result;
  Stamp(attempt);
}

PassReport ProbeOutcomes::FeedLocked(const char* format, va_list& values, int socketError) {
  if (StartsPass(format) && m_bPassDone) {
    m_Facts = ProbeFacts{};
    m_bPassDone = false;
    m_bSweepHasAttempt = false;
    m_AttemptStart = Now();
  }

  if (IsTrace(format, tt::kConnectedStateResult)) {
    Int(values);
    m_Facts.networkSeen = true;
    m_Facts.flags = static_cast<hostapi::tDWORD>(Int(values));
  } else if (IsTrace(format, tt::kNetworkAliveResult)) {
    Int(values);
    const auto alive = static_cast<hostapi::tDWORD>(Int(values));
    m_Facts.networkSeen = true;
    if (alive & NETWORK_ALIVE_LAN) m_Facts.flags |= INTERNET_CONNECTION_LAN;
    if (alive & NETWORK_ALIVE_WAN) m_Facts.flags |= INTERNET_CONNECTION_MODEM;
  } else if (IsTrace(format, tt::kNetworkFound)) {
    m_Facts.networkSeen = true;
    m_Facts.networkFound = Text(values).empty();
  } else if (IsTrace(format, tt::kSweepStart)) {
    m_Facts.sweepStarted = true;
    m_bSweepHasAttempt = false;
    m_AttemptStart = Now();
  } else if (IsTrace(format, tt::kNoServers)) {
    m_Facts.noServers = true;
  } else if (IsTrace(format, tt::kPingingProxy)) {
    ProbeAttempt proxy{Text(values)};
    proxy.viaProxy = true;
    proxy.proxyPort = static_cast<uint16_t>(Int(values));
    Start(std::move(proxy));
    m_bProxyResolving = true;
  } else if (IsTrace(format, tt::kCantExtract)) {
    Start(ProbeAttempt{Text(values)});
    Settle(m_Facts.attempts.back(), ProbeResult::kBadUrl);
  } else if (IsTrace(format, tt::kNameNotValid)) {
    Resolving(Text(values));
  } else if (IsTrace(format, tt::kNameNotResolved)) {
    Resolving(Text(values)).errorCode = socketError;
  } else if (IsTrace(format, tt::kServerAddress)) {
    ProbeAttempt& attempt = Resolving(Text(values));
    std::string dotted;
    for (int i = 0; i < 4; ++i) dotted += (i ? "." : "") + std::to_string(Int(values));
    attempt.address = dotted;
  } else if (IsTrace(format, tt::kCantResolve)) {
    Settle(Current(Text(values)), ProbeResult::kNotResolved);
  } else if (IsTrace(format, tt::kPingFailed)) {
    ProbeAttempt& attempt = Current(Text(values));
    attempt.icmpUnanswered = true;
    attempt.probe = ProbeKind::kIcmp;
  } else if (IsTrace(format, tt::kPinged)) {
    ProbeAttempt& attempt = Current(Text(values));
    Settle(attempt, ProbeResult::kAnswered);
    attempt.probe = attempt.answeredBy = ProbeKind::kIcmp;
  } else if (IsTrace(format, tt::kHttpSent)) {
    m_bHttpSent = true;
    // The connection was taken and the request sent: while the reply is
    // awaited, the probe under way is the HTTP one.
    if (!m_Facts.attempts.empty()) m_Facts.attempts.back().probe = ProbeKind::kHttp;
  } else if (IsTrace(format, tt::kHttpNotSent)) {
    m_bHttpSendFailed = true;
  } else if (IsTrace(format, tt::kReceived)) {
    if (!m_Facts.attempts.empty()) {
      m_Facts.attempts.back().replied = true;
      m_Facts.attempts.back().reply = hostapi::ReadReplyText(Text(values));
    }
  } else if (IsTrace(format, tt::kConnected)) {
    ProbeAttempt& attempt = Current(Text(values));
    Settle(attempt, ProbeResult::kAnswered);
    attempt.probe = attempt.answeredBy = m_bHttpSent ? ProbeKind::kHttp : ProbeKind::kConnect;
  } else if (IsTrace(format, tt::kCantConnect)) {
    ProbeAttempt& attempt = Current(Text(values));
    attempt.errorCode = Int(values);
    attempt.probe = m_bHttpSent || m_bHttpSendFailed ? ProbeKind::kHttp : ProbeKind::kConnect;
    Settle(attempt, m_bHttpSendFailed ? ProbeResult::kHttpNotSent : ConnectFailure(attempt.errorCode));
  } else if (IsTrace(format, tt::kPassStates)) {
    m_bPassDone = true;
    // The values in order: network state, last one, connection, last one,
    // whether the Internet is detected, its state, the last one.
    const int netState = Int(values);
    const bool netSame = netState == Int(values);
    const int connection = Int(values);
    const bool connectionSame = connection == Int(values);
    const bool detectInet = Int(values) != 0;
    const int inetState = Int(values);
    const bool inetSame = inetState == Int(values);
    if (detectInet && inetSame && netSame && connectionSame) return PassReport::kInternetSame;
  } else if (IsTrace(format, tt::kNetState)) {
    return Text(values) == "on" ? PassReport::kNetworkOn : PassReport::kNetworkOff;
  } else if (IsTrace(format, tt::kInternetState)) {
    return Text(values) == "on" ? PassReport::kInternetOn : PassReport::kInternetOff;
  }
  return PassReport::kNone;
}

}  // namespace ndhost

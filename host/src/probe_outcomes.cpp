#include "host/probe_outcomes.h"

#include <chrono>
#include <string_view>

#include <hostapi/trace_texts.h>
#include <win32/sensapi.h>
#include <win32/wininet.h>
#include <win32/winsock_sockets.h>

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

void ProbeOutcomes::Feed(const char* format, va_list values) {
  ReportCallback report;
  PassReport passReport;
  {
    va_list own;
    va_copy(own, values);
    std::lock_guard lock(m_mutex);
    passReport = FeedLocked(format, own);
    report = m_report;
    va_end(own);
  }
  if (passReport != PassReport::kNone && report) report(passReport);
}

ProbeFacts ProbeOutcomes::Snapshot() const {
  std::lock_guard lock(m_mutex);
  return m_facts;
}

void ProbeOutcomes::SetReportCallback(ReportCallback callback) {
  std::lock_guard lock(m_mutex);
  m_report = std::move(callback);
}

void ProbeOutcomes::Start(ProbeAttempt attempt) {
  m_facts.attempts.push_back(std::move(attempt));
  m_httpSent = m_httpSendFailed = false;
  m_attemptStart = Now();
}

// The attempt a server trace belongs to: the last one while it is still open
// for the same host, else a new one.
ProbeAttempt& ProbeOutcomes::Current(const std::string& host) {
  auto& attempts = m_facts.attempts;
  if (attempts.empty() || attempts.back().result != ProbeResult::kPending || attempts.back().host != host) {
    Start(ProbeAttempt{host});
  }
  return attempts.back();
}

void ProbeOutcomes::Settle(ProbeAttempt& attempt, ProbeResult result) {
  attempt.result = result;
  attempt.seconds = Now() - m_attemptStart;
}

PassReport ProbeOutcomes::FeedLocked(const char* format, va_list& values) {
  if (StartsPass(format) && m_passDone) {
    m_facts = ProbeFacts{};
    m_passDone = false;
  }

  if (IsTrace(format, tt::kConnectedStateResult)) {
    Int(values);
    m_facts.networkSeen = true;
    m_facts.flags = static_cast<hostapi::tDWORD>(Int(values));
  } else if (IsTrace(format, tt::kNetworkAliveResult)) {
    Int(values);
    const auto alive = static_cast<hostapi::tDWORD>(Int(values));
    m_facts.networkSeen = true;
    if (alive & win32::NETWORK_ALIVE_LAN) m_facts.flags |= win32::INTERNET_CONNECTION_LAN;
    if (alive & win32::NETWORK_ALIVE_WAN) m_facts.flags |= win32::INTERNET_CONNECTION_MODEM;
  } else if (IsTrace(format, tt::kNetworkFound)) {
    m_facts.networkSeen = true;
    m_facts.networkFound = Text(values).empty();
  } else if (IsTrace(format, tt::kSweepStart)) {
    m_facts.sweepStarted = true;
  } else if (IsTrace(format, tt::kNoServers)) {
    m_facts.noServers = true;
  } else if (IsTrace(format, tt::kPingingProxy)) {
    ProbeAttempt proxy{Text(values)};
    proxy.viaProxy = true;
    proxy.proxyPort = static_cast<uint16_t>(Int(values));
    Start(std::move(proxy));
  } else if (IsTrace(format, tt::kCantExtract)) {
    Start(ProbeAttempt{Text(values)});
    Settle(m_facts.attempts.back(), ProbeResult::kBadUrl);
  } else if (IsTrace(format, tt::kServerAddress)) {
    ProbeAttempt& attempt = Current(Text(values));
    std::string dotted;
    for (int i = 0; i < 4; ++i) dotted += (i ? "." : "") + std::to_string(Int(values));
    attempt.address = dotted;
  } else if (IsTrace(format, tt::kCantResolve)) {
    Settle(Current(Text(values)), ProbeResult::kNotResolved);
  } else if (IsTrace(format, tt::kPingFailed)) {
    Current(Text(values)).icmpUnanswered = true;
  } else if (IsTrace(format, tt::kPinged)) {
    ProbeAttempt& attempt = Current(Text(values));
    Settle(attempt, ProbeResult::kAnswered);
    attempt.answeredBy = ProbeKind::kIcmp;
  } else if (IsTrace(format, tt::kHttpSent)) {
    m_httpSent = true;
  } else if (IsTrace(format, tt::kHttpNotSent)) {
    m_httpSendFailed = true;
  } else if (IsTrace(format, tt::kReceived)) {
    if (!m_facts.attempts.empty()) m_facts.attempts.back().replied = true;
  } else if (IsTrace(format, tt::kConnected)) {
    ProbeAttempt& attempt = Current(Text(values));
    Settle(attempt, ProbeResult::kAnswered);
    attempt.answeredBy = m_httpSent ? ProbeKind::kHttp : ProbeKind::kConnect;
  } else if (IsTrace(format, tt::kCantConnect)) {
    ProbeAttempt& attempt = Current(Text(values));
    attempt.errorCode = Int(values);
    Settle(attempt, m_httpSendFailed ? ProbeResult::kHttpNotSent : ConnectFailure(attempt.errorCode));
  } else if (IsTrace(format, tt::kPassStates)) {
    m_passDone = true;
  } else if (IsTrace(format, tt::kNetState)) {
    return Text(values) == "on" ? PassReport::kNetworkOn : PassReport::kNetworkOff;
  } else if (IsTrace(format, tt::kInternetState)) {
    return Text(values) == "on" ? PassReport::kInternetOn : PassReport::kInternetOff;
  }
  return PassReport::kNone;
}

}  // namespace ndhost

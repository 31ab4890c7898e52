/*
 * Builds a record of one detection pass from the trace calls the module makes. Feed matches a
 * trace's format against a table of known texts; the matching reader takes the typed values and
 * updates m_Facts, or returns a report for the callback. Probe traces work on the last attempt in
 * the list: it is opened by a resolution, proxy or probe trace and stays open until Settle gives
 * it a result. Finished facts stay readable through Snapshot until a network trace begins the next
 * pass. One mutex guards all of this state.
 */
#include "host/probe_outcomes.h"

#include <chrono>
#include <tuple>
#include <type_traits>

#include <hostapi/reply_text.h>
#include <hostapi/trace_texts.h>
#include <win32/winsock_sockets.h>

#include "host/connection_flags.h"

namespace ndhost {

namespace {

using hostapi::IsTrace;
namespace tt = hostapi::trace;

// Seconds on the monotonic clock, so a change of the system time can't bend a duration; only
// differences between two values mean anything.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A std::string must not be built from null, so a null trace value becomes an empty string.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

ProbeResult ConnectFailure(int error) {
  switch (error) {
    case win32::WSAECONNREFUSED: return ProbeResult::kRefused;
    case win32::WSAETIMEDOUT: return ProbeResult::kTimedOut;
    case win32::WSAENETUNREACH:
    case win32::WSAEHOSTUNREACH: return ProbeResult::kNoRoute;
    default: return ProbeResult::kFailed;
  }
}

}  // namespace

// The first answered attempt in the order tried. The pointer goes into this object's own list, so
// keep the facts in a variable: calling this on a temporary Snapshot() leaves it dangling.
const ProbeAttempt* ProbeFacts::Answered() const {
  for (const ProbeAttempt& attempt : attempts) {
    if (attempt.result == ProbeResult::kAnswered) return &attempt;
  }
  return nullptr;
}

// The callback runs after the lock is released, so it may call Snapshot or SetReportCallback
// without deadlock. It runs on the tracing thread, which waits for it.
void ProbeOutcomes::Feed(const char* format, va_list values, int socketError) {
  ReportCallback report;
  PassReport passReport;
  {
    std::lock_guard lock(m_Mutex);
    passReport = FeedLocked(format, values, socketError);
    // Copied only when it is called: every trace passes here.
    if (passReport != PassReport::kNone) report = m_Report;
  }
  if (passReport != PassReport::kNone && report) report(passReport);
}

ProbeFacts ProbeOutcomes::Snapshot() const {
  std::lock_guard lock(m_Mutex);
  return m_Facts;
}

// A Feed that has already copied the old callback may still call it after this returns.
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
  // The HTTP marks belong to one attempt; left set, they would make the next server's plain
  // connect count as HTTP.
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
  // Good for one resolution only: a second one for the same host opens a new attempt.
  m_bProxyResolving = false;
  Stamp(attempts.back());
  return attempts.back();
}

// Any result but kPending closes the attempt, so Current opens a new one even for the same host.
void ProbeOutcomes::Settle(ProbeAttempt& attempt, ProbeResult result) {
  attempt.result = result;
  Stamp(attempt);
}

// One handler per known trace. The parameters must match the types of the trace text's values in
// number and order, which is why unused ones are still listed.
struct ProbeOutcomes::Readers {
  ProbeOutcomes& o;
  int socketError;  // the tracing thread's Winsock error when the trace was made

  PassReport ConnectedStateResult(int /*state*/, unsigned flags) {
    o.m_Facts.networkSeen = true;
    o.m_Facts.flags = flags;
    return PassReport::kNone;
  }
  PassReport NetworkAliveResult(int /*state*/, unsigned alive) {
    o.m_Facts.networkSeen = true;
    // Adds to the flags already there, where ConnectedStateResult replaces them.
    if (alive & NETWORK_ALIVE_LAN) o.m_Facts.flags |= INTERNET_CONNECTION_LAN;
    if (alive & NETWORK_ALIVE_WAN) o.m_Facts.flags |= INTERNET_CONNECTION_MODEM;
    return PassReport::kNone;
  }
  PassReport NetworkFound(const char* notWord) {
    o.m_Facts.networkSeen = true;
    // The value is the word that negates the sentence: empty or null means a network was found,
    // any other text that none was.
    o.m_Facts.networkFound = Text(notWord).empty();
    return PassReport::kNone;
  }
  PassReport SweepStart() {
    o.m_Facts.sweepStarted = true;
    // Makes the first attempt count from the sweep's start, not from the last trace of an earlier
    // sweep.
    o.m_bSweepHasAttempt = false;
    o.m_AttemptStart = Now();
    return PassReport::kNone;
  }
  PassReport NoServers() {
    o.m_Facts.noServers = true;
    return PassReport::kNone;
  }
  PassReport PingingProxy(const char* host, int port) {
    ProbeAttempt proxy{Text(host)};
    proxy.viaProxy = true;
    proxy.proxyPort = static_cast<uint16_t>(port);
    o.Start(std::move(proxy));
    // Must follow Start, which clears this mark. With it, the resolution of the same host joins
    // this attempt and keeps viaProxy and the port.
    o.m_bProxyResolving = true;
    return PassReport::kNone;
  }
  PassReport CantExtract(const char* url) {
    // There is no host to name, so the URL itself takes its place.
    o.Start(ProbeAttempt{Text(url)});
    o.Settle(o.m_Facts.attempts.back(), ProbeResult::kBadUrl);
    return PassReport::kNone;
  }
  PassReport NameNotValid(const char* host) {
    o.Resolving(Text(host));
    return PassReport::kNone;
  }
  PassReport NameNotResolved(const char* host) {
    // This trace carries no error value, so the thread's socket error is used. The attempt stays
    // open for CantResolve to settle.
    o.Resolving(Text(host)).errorCode = socketError;
    return PassReport::kNone;
  }
  PassReport ServerAddress(const char* host, int b1, int b2, int b3, int b4) {
    o.Resolving(Text(host)).address =
        std::to_string(b1) + "." + std::to_string(b2) + "." + std::to_string(b3) + "." + std::to_string(b4);
    return PassReport::kNone;
  }
  PassReport CantResolve(const char* host) {
    o.Settle(o.Current(Text(host)), ProbeResult::kNotResolved);
    return PassReport::kNone;
  }
  PassReport PingFailed(const char* host, int /*pingResult*/) {
    ProbeAttempt& attempt = o.Current(Text(host));
    // Not a final result: the attempt stays open, so a later Connected for this host can still
    // mark it answered.
    attempt.icmpUnanswered = true;
    attempt.probe = ProbeKind::kIcmp;
    return PassReport::kNone;
  }
  PassReport Pinged(const char* host) {
    ProbeAttempt& attempt = o.Current(Text(host));
    o.Settle(attempt, ProbeResult::kAnswered);
    attempt.probe = attempt.answeredBy = ProbeKind::kIcmp;
    return PassReport::kNone;
  }
  PassReport HttpSent() {
    o.m_bHttpSent = true;
    // The connection was taken and the request sent: while the reply is
    // awaited, the probe under way is the HTTP one.
    if (!o.m_Facts.attempts.empty()) o.m_Facts.attempts.back().probe = ProbeKind::kHttp;
    return PassReport::kNone;
  }
  PassReport HttpNotSent() {
    o.m_bHttpSendFailed = true;
    return PassReport::kNone;
  }
  PassReport Received(const char* reply) {
    if (!o.m_Facts.attempts.empty()) {
      o.m_Facts.attempts.back().replied = true;
      o.m_Facts.attempts.back().reply = hostapi::ReadReplyText(Text(reply));
    }
    return PassReport::kNone;
  }
  PassReport Connected(const char* host) {
    ProbeAttempt& attempt = o.Current(Text(host));
    o.Settle(attempt, ProbeResult::kAnswered);
    attempt.probe = attempt.answeredBy = o.m_bHttpSent ? ProbeKind::kHttp : ProbeKind::kConnect;
    return PassReport::kNone;
  }
  PassReport CantConnect(const char* host, int error) {
    ProbeAttempt& attempt = o.Current(Text(host));
    attempt.errorCode = error;
    // The probe kind follows how far HTTP got: a request sent or refused means HTTP, neither means
    // the connect itself failed.
    attempt.probe = o.m_bHttpSent || o.m_bHttpSendFailed ? ProbeKind::kHttp : ProbeKind::kConnect;
    // A failed send outranks the error code: WSAETIMEDOUT after it gives kHttpNotSent, not
    // kTimedOut, though errorCode keeps the number.
    o.Settle(attempt, o.m_bHttpSendFailed ? ProbeResult::kHttpNotSent : ConnectFailure(error));
    return PassReport::kNone;
  }
  PassReport PassStates(int netState, int lastNetState, unsigned connection, unsigned lastConnection, int detectInet,
                        int inetState, int lastInetState) {
    // Only marks the pass as finished; the facts are cleared later, so a callback can still read
    // them.
    o.m_bPassDone = true;
    const bool same = netState == lastNetState && connection == lastConnection && inetState == lastInetState;
    // With inetState 1 and lastInetState 0 this is kNone, even if the other pairs are equal.
    return detectInet != 0 && same ? PassReport::kInternetSame : PassReport::kNone;
  }
  PassReport NetState(const char* state) {
    // Anything but exactly "on", null included, counts as off.
    return Text(state) == "on" ? PassReport::kNetworkOn : PassReport::kNetworkOff;
  }
  PassReport InternetState(const char* state) {
    return Text(state) == "on" ? PassReport::kInternetOn : PassReport::kInternetOff;
  }

  // A handler of a trace whose values are `Tuple`: exactly those, in order.
  template <typename Tuple>
  struct HandlerOf;
  template <typename... Values>
  struct HandlerOf<std::tuple<Values...>> {
    using Type = PassReport (Readers::*)(Values...);
  };
  // Derives the handler's signature from the trace text's Tuple, so a handler with other
  // parameters fails to compile.
  template <const auto& kText>
  using Handler = typename HandlerOf<typename std::remove_cvref_t<decltype(kText)>::Tuple>::Type;

  // Unpacks the values into a handler call. Being a static function per trace, it gives handlers
  // of different signatures one pointer type for the table.
  template <const auto& kText, Handler<kText> kHandle>
  static PassReport Read(Readers& readers, va_list values) {
    return std::apply([&](auto... read) { return (readers.*kHandle)(read...); }, hostapi::ReadValues(kText, values));
  }

  struct Entry {
    const hostapi::tTraceText* text;
    bool startsPass;  // a probe trace that, after a finished pass, begins the next one
    PassReport (*read)(Readers&, va_list);
  };
  template <const auto& kText, Handler<kText> kHandle>
  static constexpr Entry On(bool startsPass = false) {
    return {&kText, startsPass, &Read<kText, kHandle>};
  }
  static const Entry kTable[];
};

constexpr bool kStartsPass = true;
// A new trace needs its handler and a line here. Only the three network traces may begin a pass.
const ProbeOutcomes::Readers::Entry ProbeOutcomes::Readers::kTable[] = {
    On<tt::kConnectedStateResult, &Readers::ConnectedStateResult>(kStartsPass),
    On<tt::kNetworkAliveResult, &Readers::NetworkAliveResult>(kStartsPass),
    On<tt::kNetworkFound, &Readers::NetworkFound>(kStartsPass),
    On<tt::kSweepStart, &Readers::SweepStart>(),
    On<tt::kNoServers, &Readers::NoServers>(),
    On<tt::kPingingProxy, &Readers::PingingProxy>(),
    On<tt::kCantExtract, &Readers::CantExtract>(),
    On<tt::kNameNotValid, &Readers::NameNotValid>(),
    On<tt::kNameNotResolved, &Readers::NameNotResolved>(),
    On<tt::kServerAddress, &Readers::ServerAddress>(),
    On<tt::kCantResolve, &Readers::CantResolve>(),
    On<tt::kPingFailed, &Readers::PingFailed>(),
    On<tt::kPinged, &Readers::Pinged>(),
    On<tt::kHttpSent, &Readers::HttpSent>(),
    On<tt::kHttpNotSent, &Readers::HttpNotSent>(),
    On<tt::kReceived, &Readers::Received>(),
    On<tt::kConnected, &Readers::Connected>(),
    On<tt::kCantConnect, &Readers::CantConnect>(),
    On<tt::kPassStates, &Readers::PassStates>(),
    On<tt::kNetState, &Readers::NetState>(),
    On<tt::kInternetState, &Readers::InternetState>(),
};

// Call with m_Mutex held. The first matching entry ends the search, so the va_list is read at most
// once.
PassReport ProbeOutcomes::FeedLocked(const char* format, va_list values, int socketError) {
  for (const Readers::Entry& entry : Readers::kTable) {
    if (!IsTrace(format, *entry.text)) continue;
    // Of several network traces in a new pass only the first clears the facts; m_bPassDone is then
    // false, so the later ones add to them.
    if (entry.startsPass && m_bPassDone) {
      m_Facts = ProbeFacts{};
      m_bPassDone = false;
      m_bSweepHasAttempt = false;
      m_AttemptStart = Now();
    }
    Readers readers{*this, socketError};
    return entry.read(readers, values);
  }
  return PassReport::kNone;  // a trace that tells nothing about a probe
}

}  // namespace ndhost

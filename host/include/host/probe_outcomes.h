// What the module's traces tell about its probe passes, as data: the network
// state and connection flags it found, and each server (or the proxy) it
// tried and how that ended. The host recognises each trace by its format in
// the contract's table of trace texts and reads the trace's values as that
// table declares them, so nothing here depends on how a text reads once
// formatted.
//
// Threading: Feed is called on the tracing thread (a client thread inside
// IsInetAvailable, or DetectionThread); Snapshot may be called from any
// thread at the same time. One mutex guards the facts; the report callback
// runs on the tracing thread, outside it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <hostapi/abi.h>

namespace ndhost {

enum class ProbeResult {
  kPending,      // no verdict traced (yet)
  kAnswered,
  kNotResolved,
  kRefused,      // the server's host said no one listens (WSAECONNREFUSED)
  kTimedOut,     // nothing answered the connection attempt (WSAETIMEDOUT)
  kNoRoute,      // no route to the server's network or host
  kFailed,       // the connection failed with another error (see errorCode)
  kHttpNotSent,  // connected, but the HTTP request could not be sent
  kBadUrl,       // the module could not cut the URL into host and port
};

enum class ProbeKind { kNone, kIcmp, kConnect, kHttp };

struct ProbeAttempt {
  std::string host;  // as the module traced it (for a bad URL: the URL)
  bool viaProxy = false;
  uint16_t proxyPort = 0;  // the proxy's port; servers' ports come from their URLs
  std::string address;     // dotted IPv4, once resolved
  ProbeResult result = ProbeResult::kPending;
  // The probe whose verdict `result` is: the last one the module traced for
  // this server (an HTTP probe whose connection failed is kConnect); kNone
  // when none ran (a name not resolved, a bad URL).
  ProbeKind probe = ProbeKind::kNone;
  ProbeKind answeredBy = ProbeKind::kNone;
  bool icmpUnanswered = false;  // an echo was tried and not answered
  bool replied = false;         // the server sent bytes after the HTTP request
  std::string reply;            // those bytes as the module peeked them (at most 1023)
  // Winsock code of a failed connection, or of the resolver for a name not
  // resolved; 0 if none.
  int errorCode = 0;
  // From the last trace of the attempt before it (or the sweep's start) to
  // its own last trace, by the host's clock: the resolution of its name,
  // which comes before its first trace, included.
  double seconds = 0;
};

struct ProbeFacts {
  bool networkSeen = false;   // a connection probe was traced
  bool networkFound = false;
  hostapi::tDWORD flags = 0;  // connection flags, IsNetworkAlive's bits added
  bool sweepStarted = false;
  bool noServers = false;
  // In sweep order, one per server the module took up (whatever its host:
  // two URLs of one host are two attempts). On the direct path attempt i is
  // the i-th server URL; a second sweep of the same call (the host asked
  // again) goes on after the first's.
  std::vector<ProbeAttempt> attempts;
  const ProbeAttempt* Answered() const;
};

// A state change that DetectionThread reported in its pass; kInternetSame:
// a pass that detects the Internet and left both states as they were (no
// message or state trace follows, though the evidence may have changed).
enum class PassReport { kNone, kNetworkOn, kNetworkOff, kInternetOn, kInternetOff, kInternetSame };

class ProbeOutcomes {
 public:
  using ReportCallback = std::function<void(PassReport)>;

  // Takes one trace as the module made it. A probe trace after a finished
  // pass starts a new pass. Formats that tell nothing about a probe are
  // ignored. `socketError`: the tracing thread's Winsock error when the
  // trace was made (the module traces a name not resolved right after the
  // resolver failed, and the trace carries no code of its own).
  void Feed(const char* format, va_list values, int socketError = 0);
  ProbeFacts Snapshot() const;
  void SetReportCallback(ReportCallback callback);

 private:
  // One handler per trace the outcomes read, given its values as the trace
  // declares them, in a table by trace (probe_outcomes.cpp).
  struct Readers;
  PassReport FeedLocked(const char* format, va_list values, int socketError);
  ProbeAttempt& Current(const std::string& host);
  ProbeAttempt& Resolving(const std::string& host);
  void Start(ProbeAttempt attempt);
  void Settle(ProbeAttempt& attempt, ProbeResult result);
  void Stamp(ProbeAttempt& attempt);  // its time up to now

  mutable std::mutex m_Mutex;
  ProbeFacts m_Facts;
  bool m_bPassDone = false;
  double m_AttemptStart = 0;  // steady-clock seconds when the last attempt's time began
  double m_LastStamp = 0;     // when the last attempt's last trace came
  bool m_bSweepHasAttempt = false;
  // The proxy attempt just started: the resolution that follows is its own.
  bool m_bProxyResolving = false;
  bool m_bHttpSent = false;
  bool m_bHttpSendFailed = false;
  ReportCallback m_Report;  // set before the module traces, read on the tracing thread
};

}  // namespace ndhost

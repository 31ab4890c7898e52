// What the module's traces tell about one probe pass: the network state and
// connection flags it found, and each server (or the proxy) it tried and how
// that ended. The command is the host, so the traces are its only view of
// why a check failed.
//
// Threading: Feed is called on the tracing thread (the caller of
// IsInetAvailable, or DetectionThread); Snapshot may be called from any other
// thread at the same time (the progress line). One mutex guards the facts.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <hostapi/abi.h>

namespace ndcli {

enum class Outcome {
  kPending,      // no verdict traced (yet)
  kAnswered,
  kNotResolved,
  kRefused,      // the connection failed at once: refused, or no route
  kTimedOut,     // the connection failed after a while without an answer
  kHttpNotSent,  // connected, but the HTTP request could not be sent
  kBadUrl,       // the module could not cut the URL into host and port
};

enum class AnsweredBy { kNone, kIcmp, kConnect, kHttp };

struct Attempt {
  std::string host;  // as the module traced it (for a bad URL: the URL)
  bool viaProxy = false;
  uint16_t proxyPort = 0;  // the proxy's port; servers' ports come from their URLs
  std::string address;     // dotted IPv4, once resolved
  Outcome outcome = Outcome::kPending;
  AnsweredBy answeredBy = AnsweredBy::kNone;
  bool icmpUnanswered = false;
  double seconds = 0;      // of the connection attempt, for refused / timed out
};

struct ProbeFacts {
  bool networkSeen = false;   // a connection probe was traced
  bool networkFound = false;
  hostapi::tDWORD flags = 0;  // connection flags, IsNetworkAlive's bits added
  bool sweepStarted = false;
  bool noServers = false;
  // In sweep order. On the direct path attempt i is the i-th server URL.
  std::vector<Attempt> attempts;
  const Attempt* Answered() const;
};

// A state change that DetectionThread reported in its pass.
enum class PassReport { kNone, kNetworkOn, kNetworkOff, kInternetOn, kInternetOff };

class TraceFacts {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes one trace text. A probe trace after a finished pass starts a new one.
  PassReport Feed(const std::string& text);
  ProbeFacts Snapshot() const;

 private:
  PassReport FeedLocked(const std::string& body);
  Attempt& Current(const std::string& host);

  mutable std::mutex m_mutex;
  ProbeFacts m_facts;
  bool m_passDone = false;
  Clock::time_point m_stageStart{};  // start of the current connection attempt
  bool m_httpSent = false;
  bool m_httpSendFailed = false;
};

// A connection that failed after at least this long did not fail because it
// was refused: it waited for an answer that never came.
inline constexpr double kTimedOutAfterSeconds = 1.0;

}  // namespace ndcli

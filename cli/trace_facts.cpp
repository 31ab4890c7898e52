/*
 * Rebuilds the course of a probe pass from the module's trace texts, matching each against known
 * wordings. Feed drops texts without the prefix and hands the rest to FeedLocked under the mutex;
 * Snapshot copies the facts under the same mutex. Current picks the attempt that a server trace
 * belongs to. Some traces name no host, so their meaning waits in member flags until a later trace
 * closes the attempt, which makes the result depend on feeding traces in the order they were
 * written.
 */
#include "trace_facts.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <host/connection_flags.h>

namespace ndcli {

namespace {

constexpr std::string_view kPrefix = "ndet\t";

bool Starts(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// The name between the first pair of double quotes after `head`.
std::string Quoted(std::string_view body, std::string_view head) {
  // The head must include the opening quote and the body must start with it. The closing quote is
  // searched from the end, so the name runs to the last quote; without one the whole rest is
  // returned.
  std::string_view rest = body.substr(head.size());
  size_t end = rest.rfind('"');
  return std::string(rest.substr(0, end));
}

}  // namespace

// Returns the first answered attempt or null. The pointer goes into this object's vector, so a
// Snapshot copy must outlive its use.
const Attempt* ProbeFacts::Answered() const {
  for (const Attempt& attempt : attempts) {
    if (attempt.outcome == Outcome::kAnswered) return &attempt;
  }
  return nullptr;
}

PassReport TraceFacts::Feed(const std::string& text) {
  if (!Starts(text, kPrefix)) return PassReport::kNone;
  std::lock_guard lock(m_mutex);
  return FeedLocked(text.substr(kPrefix.size()));
}

ProbeFacts TraceFacts::Snapshot() const {
  std::lock_guard lock(m_mutex);
  return m_facts;
}

// The attempt a server trace belongs to: the last one while it is still open
// for the same host, else a new one.
Attempt& TraceFacts::Current(const std::string& host) {
  auto& attempts = m_facts.attempts;
  // A closed attempt is not reopened, so a host tried again gets a second entry. Clearing the HTTP
  // flags keeps the previous attempt's request from being credited to this one. The returned
  // reference is good only until the next push_back.
  if (attempts.empty() || attempts.back().outcome != Outcome::kPending ||
      attempts.back().host != host) {
    attempts.push_back(Attempt{host});
    m_httpSent = m_httpSendFailed = false;
    m_stageStart = Clock::now();
  }
  return attempts.back();
}

PassReport TraceFacts::FeedLocked(const std::string& body) {
  const bool probeTrace = Starts(body, "InternetGetConnectedState result is ") ||
                          Starts(body, "IsNetworkAlive result is ") || Starts(body, "Network ");
  // The old facts are cleared by the next pass's first probe trace, not at the end of a pass, so
  // Snapshot still shows the finished pass in between.
  if (probeTrace && m_passDone) {
    m_facts = ProbeFacts{};
    m_passDone = false;
  }

  int state = 0;
  unsigned bits = 0;
  if (std::sscanf(body.c_str(), "InternetGetConnectedState result is %d (connection 0x%X)", &state,
                  &bits) == 2) {
    m_facts.networkSeen = true;
    m_facts.flags = bits;
  } else if (std::sscanf(body.c_str(), "IsNetworkAlive result is %d (0x%X)", &state, &bits) == 2) {
    m_facts.networkSeen = true;
    // Adds bits where the InternetGetConnectedState branch assigns, so flags from that earlier
    // trace survive.
    if (bits & ndhost::NETWORK_ALIVE_LAN) m_facts.flags |= ndhost::INTERNET_CONNECTION_LAN;
    if (bits & ndhost::NETWORK_ALIVE_WAN) m_facts.flags |= ndhost::INTERNET_CONNECTION_MODEM;
  } else if (body == "Network found" || body == "Network not found") {
    m_facts.networkSeen = true;
    m_facts.networkFound = body == "Network found";
  } else if (body == "Trying to ping servers") {
    m_facts.sweepStarted = true;
  } else if (body == "No servers to ping") {
    m_facts.noServers = true;
  } else if (Starts(body, "Pinging proxy addr: ")) {
    std::string_view rest = std::string_view(body).substr(20);
    // For "Pinging proxy addr: gate, port: 3128" the host is gate and the port 3128. Without the
    // port part, substr up to npos takes the whole rest as host and the port stays 0.
    size_t comma = rest.rfind(", port: ");
    Attempt proxy{std::string(rest.substr(0, comma))};
    proxy.viaProxy = true;
    if (comma != std::string_view::npos) {
      proxy.proxyPort = static_cast<uint16_t>(std::atoi(std::string(rest.substr(comma + 8)).c_str()));
    }
    m_facts.attempts.push_back(proxy);
    m_httpSent = m_httpSendFailed = false;
    m_stageStart = Clock::now();
  } else if (Starts(body, "Can't extract address from ")) {
    m_facts.attempts.push_back(Attempt{body.substr(27)});
    m_facts.attempts.back().outcome = Outcome::kBadUrl;
  } else if (Starts(body, "Server \"") && body.find("\" has address ") != std::string::npos) {
    size_t end = body.find("\" has address ");
    Attempt& attempt = Current(body.substr(8, end - 8));
    attempt.address = body.substr(end + 14);
    // Restarts the clock so that the time spent on resolving the name is not counted as connection
    // time.
    m_stageStart = Clock::now();
  } else if (Starts(body, "Can't resolve ")) {
    Current(body.substr(14)).outcome = Outcome::kNotResolved;
  } else if (Starts(body, "Ping of server \"")) {
    // A missing echo reply is no verdict: the attempt stays pending, so a following connection
    // trace for the host lands in the same entry.
    Current(Quoted(body, "Ping of server \"")).icmpUnanswered = true;
    m_stageStart = Clock::now();
  } else if (Starts(body, "Server \"") && body.ends_with("\" successfully pinged")) {
    Attempt& attempt = Current(body.substr(8, body.size() - 8 - 21));
    attempt.outcome = Outcome::kAnswered;
    attempt.answeredBy = AnsweredBy::kIcmp;
  } else if (body == "HTTP request was sended") {
    m_httpSent = true;
  } else if (body == "Socket is connected but HTTP request couldn't be send") {
    m_httpSendFailed = true;
  } else if (Starts(body, "Successful connection to \"")) {
    Attempt& attempt = Current(Quoted(body, "Successful connection to \""));
    attempt.outcome = Outcome::kAnswered;
    attempt.answeredBy = m_httpSent ? AnsweredBy::kHttp : AnsweredBy::kConnect;
  } else if (Starts(body, "Can't establish connection to \"")) {
    Attempt& attempt = Current(Quoted(body, "Can't establish connection to \""));
    attempt.seconds = std::chrono::duration<double>(Clock::now() - m_stageStart).count();
    // A failed send is tested first because the connection itself was made, however long it took.
    // Otherwise time decides: 0.02 seconds gives kRefused, 3 seconds kTimedOut.
    attempt.outcome = m_httpSendFailed                          ? Outcome::kHttpNotSent
                      : attempt.seconds >= kTimedOutAfterSeconds ? Outcome::kTimedOut
                                                                 : Outcome::kRefused;
  } else if (Starts(body, "m_NetState: ")) {
    // Only marks the pass as finished; the state reports below are returned to the caller and
    // change no facts.
    m_passDone = true;
  } else if (body == "Net state is on") {
    return PassReport::kNetworkOn;
  } else if (body == "Net state is off") {
    return PassReport::kNetworkOff;
  } else if (body == "Internet state is on") {
    return PassReport::kInternetOn;
  } else if (body == "Internet state is off") {
    return PassReport::kInternetOff;
  }
  return PassReport::kNone;
}

}  // namespace ndcli

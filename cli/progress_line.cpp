/*
 * Rewrites one status line on standard error from a thread of its own: each tick takes the current
 * facts, turns them into a phrase, adds the whole seconds elapsed and writes over the line before.
 * The constructor starts that thread and the destructor stops and joins it; the mutex and
 * condition variable guard just the stop flag. The settings are kept by reference, and so are the
 * outcomes given to the first constructor, so both must outlive the object.
 */
#include "progress_line.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "printable.h"
#include "reasons.h"
#include "terminal.h"

namespace ndcli {

namespace {

// A check that ends sooner shows no line at all.
constexpr auto kShowAfter = std::chrono::milliseconds(400);
constexpr auto kRefresh = std::chrono::milliseconds(100);

// The pass found no network, or its sweep has a verdict for the proxy, for a
// server that answered or for every server.
bool PassEnded(const ndhost::ProbeFacts& facts, size_t index, const Settings& settings) {
  if (!facts.networkSeen) return false;
  if (!facts.networkFound) return true;
  // An index below the attempt count means the last attempt is still pending, so the pass goes on.
  if (!facts.sweepStarted || index < facts.attempts.size()) return false;
  return index >= settings.servers.size() || (!facts.attempts.empty() && facts.attempts.back().viaProxy) ||
         facts.Answered() != nullptr;
}

std::string Describe(const ndhost::ProbeFacts& facts, const Settings& settings,
                     const ProgressLine::Between& between) {
  size_t index = facts.attempts.size();
  // A pending last attempt is the one to name, else the server after it: two finished attempts
  // give index 2 and "(3 of N)", a second one still pending gives 1 and "(2 of N)".
  if (!facts.attempts.empty() && facts.attempts.back().result == ndhost::ProbeResult::kPending) --index;
  if (between && PassEnded(facts, index, settings)) return between(facts);
  if (!facts.sweepStarted) return "checking the network connection";
  if (index < facts.attempts.size() && facts.attempts[index].viaProxy) {
    return "probing proxy " + AttemptEndpoint(facts.attempts[index], index, settings) + " by " +
           DescribeProbes(settings.policy.probeFlags);
  }
  if (index >= settings.servers.size()) return "finishing";
  const ServerUrl& server = settings.servers[index];
  return "probing " + Endpoint(server.host, server.port) + " (" + std::to_string(index + 1) + " of " +
         std::to_string(settings.servers.size()) + ") by " + DescribeProbes(settings.policy.probeFlags);
}

}  // namespace

bool ProgressLine::Wanted(const Settings& settings) {
  return !settings.json && !settings.traceLevel && OutputsAreTerminals();
}

ProgressLine::ProgressLine(const ndhost::ProbeOutcomes& outcomes, const Settings& settings, Between between)
    : ProgressLine([&outcomes] { return outcomes.Snapshot(); }, settings, std::move(between)) {}

ProgressLine::ProgressLine(Facts facts, const Settings& settings, Between between)
    : m_Facts(std::move(facts)), m_Settings(settings), m_Between(std::move(between)), m_Thread([this] { Run(); }) {}

ProgressLine::~ProgressLine() {
  {
    // Setting the flag under the mutex keeps it from slipping in between the thread's test and its
    // sleep, where the wake would be lost and the join would last until the next tick.
    std::lock_guard lock(m_Mutex);
    m_bStop = true;
  }
  m_Wake.notify_one();
  m_Thread.join();
}

void ProgressLine::Run() {
  const auto start = std::chrono::steady_clock::now();
  bool shown = false;
  std::unique_lock lock(m_Mutex);
  while (!m_Wake.wait_for(lock, kRefresh, [this] { return m_bStop; })) {
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed < kShowAfter) continue;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    std::string line =
        Describe(m_Facts(), m_Settings, m_Between) + " ... " + std::to_string(seconds) + " s";
    std::fprintf(stderr, "\r\033[K%s", PrintableLine(line).c_str());
    std::fflush(stderr);
    shown = true;
  }
  if (shown) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
}

}  // namespace ndcli

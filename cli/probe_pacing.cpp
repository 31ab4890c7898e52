/*
 * Repeats records what each event means for the pacing, and Switch later acts on that record, so
 * an event must pass through Repeats before Switch can answer it. UntilDue derives the sleep from
 * the same state and the time of the last decision.
 */
#include "probe_pacing.h"

#include <algorithm>

namespace ndcli {

ProbePacing::ProbePacing(ModuleEvents& events, std::chrono::seconds interval)
    : m_Events(events), m_Interval(interval) {}

bool ProbePacing::Repeats(const WatchEvent& e) {
  switch (e.kind) {
    case EventKind::kNetworkAvailable:
    case EventKind::kNetworkUnavailable: {
      const std::optional<hostapi::tDWORD> flags =
          e.kind == EventKind::kNetworkAvailable ? std::optional(e.pass.facts().flags) : std::nullopt;
      // Empty flags stand for both "off" and "not yet told", so the separate bool lets a first
      // "unavailable" through as news.
      const bool repeat = m_bNetworkTold && flags == m_NetworkFlags;
      if (!repeat && m_bResting) m_bNetworkMoved = true;
      m_bNetworkTold = true;
      m_NetworkFlags = flags;
      if (!flags) m_InternetKind.reset();  // the Internet goes with it, unsaid
      return repeat;
    }
    case EventKind::kInternetAvailable:
    case EventKind::kInternetUnavailable: {
      const bool repeat = m_InternetKind == e.kind && m_Level == e.level();
      m_InternetKind = e.kind;
      m_Level = e.level();
      // One that arrives while resting leaves the decision time alone, so the interval is not
      // stretched.
      if (!m_bResting) {
        m_bDecided = true;
        m_Decision = Clock::now();
      }
      return repeat;
    }
    case EventKind::kConnectivityChanged:
      m_Level = e.level();
      return false;
    default:
      return false;
  }
}

bool ProbePacing::Switch() {
  if (!m_bResting && m_bDecided) {
    m_bDecided = false;
    m_bResting = true;
    m_bNetworkMoved = false;
    return m_Events.Switch(false);
  }
  if (m_bResting && (m_bNetworkMoved || Clock::now() - m_Decision >= m_Interval)) {
    m_bResting = false;
    return m_Events.Switch(true);
  }
  return true;
}

std::chrono::milliseconds ProbePacing::UntilDue() const {
  if (!m_bResting) return std::chrono::milliseconds::max();
  const auto left = m_Decision + m_Interval - Clock::now();
  // Rounded up: 0.4 ms left gives 1 ms, where 0 would wake the thread before the interval has
  // passed.
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}

}  // namespace ndcli

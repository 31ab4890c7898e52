#include "watch_events.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "local_time.h"
#include "reasons.h"

namespace ndcli {

namespace {

// The words after the event: the connection, the server that answered, or
// the reason.
std::string Detail(const WatchEvent& e, const Settings& s) {
  const ndhost::ProbeFacts& f = e.facts;
  switch (e.kind) {
    case EventKind::kNetworkAvailable: {
      std::string words;
      for (const std::string& w : ConnectionWords(f.flags, s.verbose)) words += (words.empty() ? "" : ", ") + w;
      return words.empty() ? "" : " (" + words + ")";
    }
    case EventKind::kInternetAvailable: {
      const ndhost::ProbeAttempt* a = f.Answered();
      if (a == nullptr) return "";
      size_t index = static_cast<size_t>(a - f.attempts.data());
      return ": " + AttemptTarget(*a, index, s) + " answered (" + AnsweredByWords(a->answeredBy) + ")";
    }
    case EventKind::kInternetUnavailable:
      return ": " + NotReachableReason(f, s);
    default:
      return "";
  }
}

const char* EventWords(EventKind kind) {
  switch (kind) {
    case EventKind::kNetworkAvailable: return "network available";
    case EventKind::kNetworkUnavailable: return "network not available";
    case EventKind::kInternetAvailable: return "internet available";
    case EventKind::kInternetUnavailable: return "internet not available";
    case EventKind::kAddressesChanged: return "addresses changed";
    case EventKind::kPollNotice: break;
  }
  return "poll notice";
}

}  // namespace

const char* EventName(EventKind kind) {
  switch (kind) {
    case EventKind::kNetworkAvailable: return "network_available";
    case EventKind::kNetworkUnavailable: return "network_unavailable";
    case EventKind::kInternetAvailable: return "internet_available";
    case EventKind::kInternetUnavailable: return "internet_unavailable";
    case EventKind::kAddressesChanged: return "addresses_changed";
    case EventKind::kPollNotice: break;
  }
  return "poll_notice";
}

std::string AnsweringServer(const WatchEvent& e, const Settings& s) {
  const ndhost::ProbeAttempt* a = e.facts.Answered();
  if (e.kind != EventKind::kInternetAvailable || a == nullptr) return "";
  return AttemptTarget(*a, static_cast<size_t>(a - e.facts.attempts.data()), s);
}

void EventQueue::Push(EventKind kind, ndhost::ProbeFacts facts, hostapi::tDWORD lastChange) {
  {
    std::lock_guard lock(m_Mutex);
    m_vecEvents.push_back(
        WatchEvent{std::chrono::system_clock::now(), kind, std::move(facts), lastChange});
  }
  m_Wake();
}

std::deque<WatchEvent> EventQueue::TakeAll() {
  std::lock_guard lock(m_Mutex);
  return std::exchange(m_vecEvents, {});
}

bool IsReported(const WatchEvent& e, const Settings& s) {
  return e.kind != EventKind::kPollNotice || s.verbose;
}

void PrintEvent(const WatchEvent& e, const Settings& s) {
  if (!IsReported(e, s)) return;
  if (s.json) {
    nlohmann::json j = {{"time", LocalTimeIso(e.when)}, {"event", EventName(e.kind)}};
    const ndhost::ProbeFacts& f = e.facts;
    if (e.kind == EventKind::kNetworkAvailable) j["connection"] = ConnectionWords(f.flags, true);
    if (e.kind == EventKind::kInternetAvailable && f.Answered() != nullptr) {
      j["server"] = AnsweringServer(e, s);
      j["probe"] = AnsweredByName(f.Answered()->answeredBy);
    }
    if (e.kind == EventKind::kInternetUnavailable) j["reason"] = NotReachableReason(f, s);
    if (e.kind == EventKind::kAddressesChanged) j["last_change_unix"] = e.lastChange;
    std::printf("%s\n", j.dump().c_str());
  } else {
    std::printf("%s  %s%s\n", LocalTimeText(e.when).c_str(), EventWords(e.kind), Detail(e, s).c_str());
  }
  std::fflush(stdout);
}

}  // namespace ndcli

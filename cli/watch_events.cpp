#include "watch_events.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "local_time.h"
#include "reasons.h"

namespace ndcli {

namespace {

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

// The words after the event: the connection, the server that answered, or
// the reason.
std::string Detail(const WatchEvent& e, const Settings& s) {
  const ProbeFacts& f = e.facts;
  switch (e.kind) {
    case EventKind::kNetworkAvailable: {
      std::string words;
      for (const std::string& w : ConnectionWords(f.flags)) words += (words.empty() ? "" : ", ") + w;
      return words.empty() ? "" : " (" + words + ")";
    }
    case EventKind::kInternetAvailable: {
      const Attempt* a = f.Answered();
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

EventQueue::EventQueue() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  m_nRead = fds[0];
  m_nWrite = fds[1];
}

EventQueue::~EventQueue() {
  close(m_nRead);
  close(m_nWrite);
}

void EventQueue::Push(EventKind kind, ProbeFacts facts, hostapi::tDWORD lastChange) {
  {
    std::lock_guard lock(m_Mutex);
    m_vecEvents.push_back(
        WatchEvent{std::chrono::system_clock::now(), kind, std::move(facts), lastChange});
  }
  const char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] ssize_t n = write(m_nWrite, &byte, 1);
}

std::deque<WatchEvent> EventQueue::TakeAll() {
  char drain[64];
  while (read(m_nRead, drain, sizeof drain) > 0) {
  }
  std::lock_guard lock(m_Mutex);
  return std::exchange(m_vecEvents, {});
}

void PrintEvent(const WatchEvent& e, const Settings& s) {
  if (e.kind == EventKind::kPollNotice && !s.verbose) return;
  if (s.json) {
    nlohmann::json j = {{"time", LocalTimeIso(e.when)}, {"event", EventName(e.kind)}};
    const ProbeFacts& f = e.facts;
    if (e.kind == EventKind::kNetworkAvailable) j["connection"] = ConnectionWords(f.flags);
    if (e.kind == EventKind::kInternetAvailable && f.Answered() != nullptr) {
      const Attempt* a = f.Answered();
      size_t index = static_cast<size_t>(a - f.attempts.data());
      j["server"] = AttemptTarget(*a, index, s);
      j["probe"] = AnsweredByName(a->answeredBy);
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

#include "watch_events.h"

#include <cstdio>

#include "json_object.h"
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
      const std::string words = Joined(ConnectionWords(f.flags, s, s.verbose));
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

// One line of watch --json: the time and the event's name, then what that
// kind of event carries.
nlohmann::ordered_json EventJson(const WatchEvent& e, const Settings& s) {
  nlohmann::ordered_json j = JsonObject("watch");
  j["time"] = LocalTimeIso(e.when);
  j["event"] = EventName(e.kind);
  const ndhost::ProbeFacts& f = e.facts;
  switch (e.kind) {
    case EventKind::kNetworkAvailable:
      j["connection"] = ConnectionWords(f.flags, s, true);
      break;
    case EventKind::kInternetAvailable: {
      // Without servers to probe the module finds the Internet available
      // with no server that answered.
      const ndhost::ProbeAttempt* a = f.Answered();
      const size_t index = a != nullptr ? static_cast<size_t>(a - f.attempts.data()) : 0;
      j["server"] = a != nullptr ? nlohmann::ordered_json(AttemptTarget(*a, index, s)) : nullptr;
      j["probe"] = a != nullptr ? nlohmann::ordered_json(AnsweredByName(a->answeredBy)) : nullptr;
      break;
    }
    case EventKind::kInternetUnavailable:
      j["reason"] = NotReachableReason(f, s);
      break;
    case EventKind::kAddressesChanged:
      j["last_change_unix"] = e.lastChange;
      break;
    case EventKind::kNetworkUnavailable:
    case EventKind::kPollNotice:
      break;
  }
  return j;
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

bool IsReported(const WatchEvent& e, const Settings& s) {
  return e.kind != EventKind::kPollNotice || s.verbose;
}

void PrintEvent(const WatchEvent& e, const Settings& s) {
  if (!IsReported(e, s)) return;
  if (s.json) {
    std::printf("%s\n", EventJson(e, s).dump().c_str());
  } else {
    std::printf("%s  %s%s\n", LocalTimeText(e.when).c_str(), EventWords(e.kind), Detail(e, s).c_str());
  }
  std::fflush(stdout);
}

}  // namespace ndcli

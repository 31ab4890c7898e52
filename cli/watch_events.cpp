/*
 * Turns one watch event into a line of text or a JSON object, and supplies its name, level and
 * answering server as strings for other users. PrintEvent first asks IsReported, then builds the
 * whole line and flushes it. The event's kind decides which details are shown; these come from the
 * judged pass that the event carries, so no state is kept between events.
 */
#include "watch_events.h"

#include <cstdio>

#include "json_object.h"
#include "local_time.h"
#include "printable.h"
#include "reasons.h"
#include "verdict.h"

namespace ndcli {

namespace {

// The words after the event: the connection, the server that answered, or
// the reason.
std::string Detail(const WatchEvent& e, const Settings& s) {
  const ndhost::ProbeFacts& f = e.pass.facts();
  switch (e.kind) {
    case EventKind::kNetworkAvailable: {
      const std::string words = Joined(ConnectionWords(f.flags, s, s.verbose));
      return words.empty() ? "" : " (" + words + ")";
    }
    case EventKind::kInternetAvailable: {
      // A negative index means that no attempt backs the level, so there is nothing to quote and
      // the line ends after the event's words.
      if (e.pass.judgement().evidence < 0) return "";
      // The module's state is on; below full the level says how far.
      const std::string level = e.level() == ndhost::Connectivity::kFull
                                    ? ""
                                    : std::string(", connectivity ") + ndhost::ConnectivityName(e.level());
      // At full the line reads "internet available: EVIDENCE"; below it, "internet available,
      // connectivity LEVEL: EVIDENCE".
      return level + ": " + EvidenceWords(e.pass, s);
    }
    case EventKind::kConnectivityChanged:
      return std::string(" to ") + ndhost::ConnectivityName(e.level()) + ": " + EvidenceWords(e.pass, s);
    case EventKind::kInternetUnavailable:
      return ": " + NotReachableReason(f, s);
    default:
      return "";
  }
}

// Words for people, kept apart from the stable names of EventName. A new kind must be added to
// both: one left out here is printed as a poll notice.
const char* EventWords(EventKind kind) {
  switch (kind) {
    case EventKind::kNetworkAvailable: return "network available";
    case EventKind::kNetworkUnavailable: return "network not available";
    case EventKind::kInternetAvailable: return "internet available";
    case EventKind::kInternetUnavailable: return "internet not available";
    case EventKind::kAddressesChanged: return "addresses changed";
    case EventKind::kConnectivityChanged: return "connectivity changed";
    case EventKind::kPollNotice: break;
  }
  return "poll notice";
}

// The level of a pass that something answered in, what it rests on, and the
// portal's address.
void AddVerdict(nlohmann::ordered_json& j, const WatchEvent& e, const Settings& s) {
  // Evidence and portal are null when there is none, so a reader finds the same three keys for
  // both kinds of event that call this.
  j["connectivity"] = ndhost::ConnectivityName(e.level());
  j["evidence"] = EvidenceJson(e.pass, s);
  const std::string portal = PortalOf(e.pass);
  j["portal"] = portal.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(portal);
}

// One line of watch --json: the time and the event's name, then what that
// kind of event carries.
nlohmann::ordered_json EventJson(const WatchEvent& e, const Settings& s) {
  nlohmann::ordered_json j = JsonObject("watch");
  j["time"] = LocalTimeIso(e.when);
  j["event"] = EventName(e.kind);
  const ndhost::ProbeFacts& f = e.pass.facts();
  switch (e.kind) {
    case EventKind::kNetworkAvailable:
      // The JSON asks for every flag whatever --verbose says; the text line does so only with it.
      j["connection"] = ConnectionWords(f.flags, s, true);
      break;
    case EventKind::kInternetAvailable: {
      // Without servers to probe the module finds the Internet available
      // with no server that answered.
      const ndhost::ProbeAttempt* a = f.Answered();
      // The distance from the start of the list is the attempt's index, 2 for the third. The 0 is
      // only a filler when nothing answered: the target below is built only when `a` is set.
      const size_t index = a != nullptr ? static_cast<size_t>(a - f.attempts.data()) : 0;
      j["server"] = a != nullptr ? nlohmann::ordered_json(AttemptTarget(*a, index, s)) : nullptr;
      j["probe"] = a != nullptr ? nlohmann::ordered_json(AnsweredByName(a->answeredBy)) : nullptr;
      AddVerdict(j, e, s);
      break;
    }
    case EventKind::kConnectivityChanged:
      AddVerdict(j, e, s);
      break;
    case EventKind::kInternetUnavailable:
      j["reason"] = NotReachableReason(f, s);
      j["connectivity"] = ndhost::ConnectivityName(e.level());
      break;
    case EventKind::kAddressesChanged:
      // The date the module gave for the change, apart from the event's own time above.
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
    case EventKind::kConnectivityChanged: return "connectivity_changed";
    case EventKind::kPollNotice: break;
  }
  return "poll_notice";
}

// An address change is queued by RunWatch with an empty pass, so a level read from it would mean
// nothing; such kinds give an empty string.
std::string EventLevel(const WatchEvent& e) {
  switch (e.kind) {
    case EventKind::kInternetAvailable:
    case EventKind::kInternetUnavailable:
    case EventKind::kConnectivityChanged:
    case EventKind::kNetworkUnavailable: return ndhost::ConnectivityName(e.level());
    default: return "";
  }
}

// Empty also for an Internet event that no server answered, so a caller must not take an empty
// string to mean another kind of event.
std::string AnsweringServer(const WatchEvent& e, const Settings& s) {
  const ndhost::ProbeFacts& f = e.pass.facts();
  const ndhost::ProbeAttempt* a = f.Answered();
  if (e.kind != EventKind::kInternetAvailable || a == nullptr) return "";
  return AttemptTarget(*a, static_cast<size_t>(a - f.attempts.data()), s);
}

// RunWatch asks this too before it hands an event to the --exec runner, so the program is given
// the same events that are printed. The metrics are fed without this test.
bool IsReported(const WatchEvent& e, const Settings& s) {
  return e.kind != EventKind::kPollNotice || s.verbose;
}

void PrintEvent(const WatchEvent& e, const Settings& s) {
  if (!IsReported(e, s)) return;
  if (s.json) {
    std::printf("%s\n", JsonText(EventJson(e, s)).c_str());
  } else {
    PrintLine(stdout, LocalTimeText(e.when) + "  " + EventWords(e.kind) + Detail(e, s));
  }
  // Flushed for each event: into a pipe or a file, output is otherwise held back until a buffer
  // fills, which on a quiet network could take hours.
  std::fflush(stdout);
}

}  // namespace ndcli

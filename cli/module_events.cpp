#include "module_events.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <hostapi/netdetect.h>

#include "verdict.h"

namespace ndcli {

void EventQueue::Push(EventKind kind, ndhost::JudgedFacts pass, hostapi::tDWORD lastChange) {
  {
    std::lock_guard lock(m_Mutex);
    m_vecEvents.push_back(
        WatchEvent{std::chrono::system_clock::now(), kind, std::move(pass), lastChange});
  }
  m_Wake();
}

std::deque<WatchEvent> EventQueue::TakeAll() {
  std::lock_guard lock(m_Mutex);
  // Puts an empty deque in place under the lock: an event pushed meanwhile falls into this batch
  // or the next, never both.
  return std::exchange(m_vecEvents, {});
}

void ModuleEvents::InternetEvent(EventQueue& queue, EventKind kind) {
  ndhost::ProbeFacts facts = m_Session.host().outcomes().Snapshot();
  if (m_PassObserver && facts.sweepStarted) m_PassObserver(facts);
  ndhost::JudgedFacts pass = JudgeFacts(std::move(facts), m_Settings);
  m_LastLevel = pass.level();
  queue.Push(kind, std::move(pass));
}

void ModuleEvents::PassWithoutChange(EventQueue& queue) {
  ndhost::ProbeFacts facts = m_Session.host().outcomes().Snapshot();
  // A pass that a change notice started may keep the module's last Internet
  // decision without asking a server: it saw nothing new of what answers.
  if (!facts.sweepStarted) return;
  if (m_PassObserver) m_PassObserver(facts);
  ndhost::JudgedFacts pass = JudgeFacts(std::move(facts), m_Settings);
  if (m_LastLevel == pass.level()) return;
  m_LastLevel = pass.level();
  queue.Push(EventKind::kConnectivityChanged, std::move(pass));
}

ModuleEvents::ModuleEvents(ModuleSession& session, EventQueue& queue, const Settings& settings)
    : m_Session(session), m_Settings(settings) {
  ndhost::Host& host = session.host();
  ndhost::ProbeOutcomes& outcomes = host.outcomes();
  // The module sends no message when the network or the Internet goes off,
  // nor when what answered changed while its state stayed on; the host
  // tells both from the pass's traces.
  outcomes.SetReportCallback([this, &queue, &outcomes](ndhost::PassReport report) {
    switch (report) {
      case ndhost::PassReport::kNetworkOff:
        // Says the level itself: none.
        m_LastLevel = ndhost::Connectivity::kNone;
        queue.Push(EventKind::kNetworkUnavailable, JudgeFacts(outcomes.Snapshot(), m_Settings));
        break;
      case ndhost::PassReport::kInternetOff: InternetEvent(queue, EventKind::kInternetUnavailable); break;
      case ndhost::PassReport::kInternetSame: PassWithoutChange(queue); break;
      default: break;
    }
  });
  m_nHandler = host.messages().Add([this, &queue, &outcomes](const ndhost::Message& m) -> hostapi::tERROR {
    if (m.msgClass != hostapi::NetDetectMsgClass) return 0;
    switch (m.msgId) {
      case hostapi::pm_NETWORK_AVAILABLE: {
        // With no Internet event in the same pass, the network's coming
        // tells the level that pass found (local: nothing answered).
        ndhost::JudgedFacts pass = JudgeFacts(outcomes.Snapshot(), m_Settings);
        m_LastLevel = pass.level();
        queue.Push(EventKind::kNetworkAvailable, std::move(pass));
        break;
      }
      case hostapi::pm_INTERNET_AVAILABLE: InternetEvent(queue, EventKind::kInternetAvailable); break;
      case hostapi::pm_POLL_NOTICE: queue.Push(EventKind::kPollNotice, {}); break;
      default: break;
    }
    return 0;
  });
}

ModuleEvents::~ModuleEvents() { End(); }

bool ModuleEvents::Subscribe(bool inet) {
  hostapi::tERROR code = m_Session.host().Subscribe(m_Session.object(), inet);
  if (hostapi::Failed(code)) {
    std::fprintf(stderr, "netdetect: the module refused to subscribe to %s events (0x%08X)\n",
                 inet ? "Internet" : "network", static_cast<unsigned>(code));
    return false;
  }
  // Recorded only on success, so End does not undo a subscription that was refused.
  m_vecSubscribed.push_back(inet);
  return true;
}

bool ModuleEvents::Switch(bool inet) {
  // To network events the Internet subscription goes first, so that the
  // pass the new one starts asks no server; to Internet events the new one
  // comes first, so that detection runs on throughout.
  const auto drop = [this](bool which) {
    m_Session.host().Unsubscribe(m_Session.object(), which);
    m_vecSubscribed.erase(std::find(m_vecSubscribed.begin(), m_vecSubscribed.end(), which));
  };
  if (!inet) drop(true);
  if (!Subscribe(inet)) return false;
  if (inet) drop(false);
  return true;
}

void ModuleEvents::End() {
  // Lets the destructor call End again after an explicit one without unsubscribing twice.
  if (m_bEnded) return;
  m_bEnded = true;
  for (auto it = m_vecSubscribed.rbegin(); it != m_vecSubscribed.rend(); ++it) {
    m_Session.host().Unsubscribe(m_Session.object(), *it);
  }
  m_Session.host().messages().Remove(m_nHandler);
  m_Session.host().outcomes().SetReportCallback(nullptr);
}

}  // namespace ndcli

// The module's events as the command receives them: queued by the module's
// threads, taken by the main thread. ModuleEvents turns the module's
// messages and the host's pass reports into queued events and holds the
// subscriptions; watch prints every event, wait ends at the first one it
// waits for.
//
// Threading: Push runs on DetectionThread (message handlers, pass reports)
// and on the main thread (address changes); TakeAll belongs to the main
// thread. One mutex guards the queue; each Push calls the wake function given
// at construction (outside the lock), which ends the main thread's wait.
// ModuleEvents is made, used and ended on the main thread.
// Ownership: the queue outlives the session (the module's threads push until
// Close); ModuleEvents lives inside the session and ends before Close.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <host/connectivity.h>

#include <host/messages.h>
#include <host/probe_outcomes.h>
#include <hostapi/abi.h>

#include "module_session.h"
#include "settings.h"

namespace ndcli {

enum class EventKind {
  kNetworkAvailable,
  kNetworkUnavailable,
  kInternetAvailable,
  kInternetUnavailable,
  kPollNotice,
  kAddressesChanged,
  // A pass whose connectivity level differs from the last one told, while
  // the module's Internet state stayed as it was.
  kConnectivityChanged,
};

struct WatchEvent {
  std::chrono::system_clock::time_point when;
  EventKind kind;
  ndhost::JudgedFacts pass;  // the facts of the pass that produced the event, judged once
  hostapi::tDWORD lastChange = 0;  // kAddressesChanged: the module's time of the change

  // The level the event tells: none when the network went (the module
  // said so), else its pass's.
  ndhost::Connectivity level() const {
    return kind == EventKind::kNetworkUnavailable ? ndhost::Connectivity::kNone : pass.level();
  }
};

class EventQueue {
 public:
  explicit EventQueue(std::function<void()> wake) : m_Wake(std::move(wake)) {}
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  void Push(EventKind kind, ndhost::JudgedFacts pass, hostapi::tDWORD lastChange = 0);
  // Every queued event, oldest first.
  std::deque<WatchEvent> TakeAll();

 private:
  const std::function<void()> m_Wake;
  std::mutex m_Mutex;
  std::deque<WatchEvent> m_vecEvents;
};

class ModuleEvents {
 public:
  // Feeds the queue from the session's messages and pass reports; the
  // settings tell how to grade a pass.
  ModuleEvents(ModuleSession& session, EventQueue& queue, const Settings& settings);
  // End, if not done yet.
  ~ModuleEvents();
  ModuleEvents(const ModuleEvents&) = delete;
  ModuleEvents& operator=(const ModuleEvents&) = delete;

  // Subscribes to Internet events (which bring network events) or to
  // network events. False, with a line on standard error, when the module
  // refused.
  bool Subscribe(bool inet);
  // Unsubscribes in reverse order and stops feeding the queue; call it
  // before the session closes.
  void End();
  // From Internet events to network events (inet false) or back, as watch
  // --probe-interval paces the probes. False, with a line on standard
  // error, when the module refused.
  bool Switch(bool inet);
  // Called on DetectionThread with the facts of every pass that swept the
  // servers, before its event is queued; set it before subscribing.
  void SetPassObserver(std::function<void(const ndhost::ProbeFacts&)> observer) { m_PassObserver = std::move(observer); }

 private:
  // On DetectionThread: an Internet event, or a pass that changed the level
  // without one, tells the pass's level.
  void InternetEvent(EventQueue& queue, EventKind kind);
  void PassWithoutChange(EventQueue& queue);

  ModuleSession& m_Session;
  const Settings& m_Settings;
  std::optional<ndhost::Connectivity> m_LastLevel;  // DetectionThread's alone
  ndhost::MessageBus::HandlerId m_nHandler = 0;
  std::vector<bool> m_vecSubscribed;  // inet flag of each subscription, in order
  bool m_bEnded = false;
  std::function<void(const ndhost::ProbeFacts&)> m_PassObserver;
};

}  // namespace ndcli

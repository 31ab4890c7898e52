// The events of netdetect watch, queued by the module's threads and printed
// by the main thread: one line each, or one JSON object per line.
//
// Threading: Push runs on DetectionThread (message handlers, traces) and on
// the main thread (address changes); TakeAll belongs to the main thread. One
// mutex guards the queue; each Push calls the wake function given at
// construction (outside the lock), which ends the main thread's wait.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include <host/probe_outcomes.h>
#include <hostapi/abi.h>

#include "settings.h"

namespace ndcli {

enum class EventKind {
  kNetworkAvailable,
  kNetworkUnavailable,
  kInternetAvailable,
  kInternetUnavailable,
  kPollNotice,
  kAddressesChanged,
};

struct WatchEvent {
  std::chrono::system_clock::time_point when;
  EventKind kind;
  ndhost::ProbeFacts facts;  // of the pass that produced the event
  hostapi::tDWORD lastChange = 0;  // kAddressesChanged: the module's time of the change
};

class EventQueue {
 public:
  explicit EventQueue(std::function<void()> wake) : m_Wake(std::move(wake)) {}
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  void Push(EventKind kind, ndhost::ProbeFacts facts, hostapi::tDWORD lastChange = 0);
  // Every queued event, oldest first.
  std::deque<WatchEvent> TakeAll();

 private:
  const std::function<void()> m_Wake;
  std::mutex m_Mutex;
  std::deque<WatchEvent> m_vecEvents;
};

// Whether watch reports the event: every one but the poll notice, which
// only with --verbose.
bool IsReported(const WatchEvent& event, const Settings& settings);
void PrintEvent(const WatchEvent& event, const Settings& settings);

// The stable name of an event ("internet_available"), as --json and --exec
// give it.
const char* EventName(EventKind kind);
// internet available: what answered, as --json and --exec give it; else empty.
std::string AnsweringServer(const WatchEvent& event, const Settings& settings);

}  // namespace ndcli

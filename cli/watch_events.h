// The events of netdetect watch, queued by the module's threads and printed
// by the main thread: one line each, or one JSON object per line.
//
// Threading: Push runs on DetectionThread (message handlers, traces) and on
// the main thread (address changes); TakeAll
// and the wake descriptor belong to the main thread. One mutex guards the
// queue; a pipe wakes the main thread.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>

#include <hostapi/abi.h>

#include "settings.h"
#include "trace_facts.h"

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
  ProbeFacts facts;  // of the pass that produced the event
  hostapi::tDWORD lastChange = 0;  // kAddressesChanged: the module's time of the change
};

class EventQueue {
 public:
  EventQueue();
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  void Push(EventKind kind, ProbeFacts facts, hostapi::tDWORD lastChange = 0);
  // Readable while events may be waiting.
  int fd() const { return m_nRead; }
  // Every queued event, oldest first; empties the wake pipe.
  std::deque<WatchEvent> TakeAll();

 private:
  std::mutex m_Mutex;
  std::deque<WatchEvent> m_vecEvents;
  int m_nRead = -1;
  int m_nWrite = -1;
};

void PrintEvent(const WatchEvent& event, const Settings& settings);

}  // namespace ndcli

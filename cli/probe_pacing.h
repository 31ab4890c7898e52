// watch --probe-interval: how often the servers are asked while the
// network stays as it was. The module asks the first server at every pass
// while Internet events are subscribed (every 10 s while the Internet is
// on, every 3 s while it is sought) and at no pass while only network
// events are; so between two decisions watch holds a network subscription,
// and an Internet subscription only until the next decision:
//
//   Internet events: the next pass probes and reports; at its decision
//   (internet available or not) watch rests on network events;
//   resting: when the interval has passed, or at once when the network
//   changes (it comes, goes, or its connection flags change), Internet
//   events again.
//
// Each subscription has the module report the current state afresh, so the
// pacing also tells which events only repeat what watch told last; watch
// prints those no more.
//
// Threading: the main thread alone. Ownership: watch's; it switches the
// subscriptions that ModuleEvents holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <host/connectivity.h>
#include <hostapi/abi.h>

#include "module_events.h"

namespace ndcli {

class ProbePacing {
 public:
  // Takes over once watch subscribed to Internet events.
  ProbePacing(ModuleEvents& events, std::chrono::seconds interval);

  // Every event, in order, before it is told. True when it only repeats
  // what was told last: watch then tells nothing.
  bool Repeats(const WatchEvent& event);
  // Switches the subscriptions as the events taken so far ask. False when
  // the module refused a subscription (said on standard error).
  bool Switch();
  // How long the main thread may sleep before Switch is due again.
  std::chrono::milliseconds UntilDue() const;

 private:
  using Clock = std::chrono::steady_clock;

  ModuleEvents& m_Events;
  const std::chrono::seconds m_Interval;
  bool m_bResting = false;      // on network events between two decisions
  bool m_bDecided = false;      // a decision came while on Internet events
  bool m_bNetworkMoved = false; // the network changed while resting
  Clock::time_point m_Decision;
  // What was told last: the network (on, with its flags) and the Internet
  // (its event, with the level).
  std::optional<hostapi::tDWORD> m_NetworkFlags;  // empty: off, or not yet told
  bool m_bNetworkTold = false;
  std::optional<EventKind> m_InternetKind;
  ndhost::Connectivity m_Level = ndhost::Connectivity::kNone;
};

}  // namespace ndcli

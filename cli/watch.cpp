#include "watch.h"

#include <cstdio>
#include <optional>

#include <hostapi/netdetect.h>

#include "event_runner.h"
#include "module_session.h"
#include "stop_signal.h"
#include "watch_events.h"

namespace ndcli {

namespace {

// How often the address table is compared with the last one: the module
// dates a change when it is asked, so this is the resolution of the dates.
constexpr std::chrono::milliseconds kAddressPoll{1000};

struct Subscription {
  bool inet;
  const char* words;
};

void Verbose(const Settings& s, const std::string& line) {
  if (s.verbose) std::fprintf(stderr, "netdetect: %s\n", line.c_str());
}

}  // namespace

int RunWatch(const Settings& settings) {
  // Declared before the session: the module's threads use them until Close.
  StopSignal stop;
  EventQueue queue([&stop] { stop.Wake(); });
  // After the stop signal, whose blocked mask its thread inherits.
  std::optional<EventRunner> runner;
  if (!settings.execProgram.empty()) runner.emplace(settings);

  ModuleSession session(settings);
  ndhost::Host& host = session.host();
  ndhost::ProbeOutcomes& outcomes = host.outcomes();
  outcomes.SetReportCallback([&](ndhost::PassReport report) {
    switch (report) {
      case ndhost::PassReport::kNetworkOff: queue.Push(EventKind::kNetworkUnavailable, outcomes.Snapshot()); break;
      case ndhost::PassReport::kInternetOff: queue.Push(EventKind::kInternetUnavailable, outcomes.Snapshot()); break;
      default: break;
    }
  });
  auto handler = host.messages().Add([&](const ndhost::Message& m) -> hostapi::tERROR {
    if (m.msgClass != hostapi::NetDetectMsgClass) return 0;
    switch (m.msgId) {
      case hostapi::pm_NETWORK_AVAILABLE: queue.Push(EventKind::kNetworkAvailable, outcomes.Snapshot()); break;
      case hostapi::pm_INTERNET_AVAILABLE: queue.Push(EventKind::kInternetAvailable, outcomes.Snapshot()); break;
      case hostapi::pm_POLL_NOTICE: queue.Push(EventKind::kPollNotice, {}); break;
      default: break;
    }
    return 0;
  });

  std::vector<Subscription> subscribed;
  int status = 0;
  for (Subscription s : {Subscription{false, "network"}, Subscription{true, "Internet"}}) {
    if (!(s.inet ? settings.watchInet : settings.watchNet)) continue;
    hostapi::tERROR code = host.Subscribe(session.object(), s.inet);
    if (hostapi::Failed(code)) {
      std::fprintf(stderr, "netdetect: the module refused to subscribe to %s events (0x%08X)\n", s.words,
                   static_cast<unsigned>(code));
      status = 1;
      break;
    }
    subscribed.push_back(s);
    Verbose(settings, std::string("watching ") + s.words + " events (Ctrl-C ends)");
  }

  std::optional<hostapi::tDWORD> lastChange;  // the first reading is the baseline
  while (status == 0 && !StopSignal::Received()) {
    hostapi::tDWORD change = 0;
    if (!hostapi::Failed(host.GetLastIpAddrChange(session.object(), &change))) {
      if (lastChange && change != *lastChange) queue.Push(EventKind::kAddressesChanged, {}, change);
      lastChange = change;
    }
    for (const WatchEvent& event : queue.TakeAll()) {
      PrintEvent(event, settings);
      if (runner && IsReported(event, settings)) runner->Hand(event);
    }
    // The host keeps every trace as well; a long watch must not pile them up.
    host.traces().Clear();
    stop.Wait(kAddressPoll);
  }

  if (runner) runner->Stop(StopSignal::ReceivedName());
  for (auto it = subscribed.rbegin(); it != subscribed.rend(); ++it) {
    host.Unsubscribe(session.object(), it->inet);
  }
  host.messages().Remove(handler);
  ShutdownReport report = session.Close();
  if (StopSignal::Received()) {
    Verbose(settings, "stopped by " + StopSignal::ReceivedName() +
                          ": unsubscribed, object closed, module unloaded, " +
                          std::to_string(report.blocksOutstanding) + " block(s) left on the host heap");
  }
  if (report.blocksOutstanding != 0) {
    std::fprintf(stderr, "netdetect: the module left %zu block(s) on the host heap\n",
                 report.blocksOutstanding);
    return 1;
  }
  return status;
}

}  // namespace ndcli

#include "watch.h"

#include <cstdio>
#include <optional>

#include <hostapi/netdetect.h>

#include "address_changes.h"
#include "event_runner.h"
#include "module_events.h"
#include "module_session.h"
#include "standard_output.h"
#include "stop_signal.h"
#include "stopping.h"
#include "watch_events.h"

namespace ndcli {

namespace {

// How often the address table is compared with the last one when the
// system's notice of changes cannot be had: the module dates a change when
// it is asked, so this is the resolution of the dates.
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
  ModuleEvents events(session, queue);

  int status = 0;
  for (Subscription s : {Subscription{false, "network"}, Subscription{true, "Internet"}}) {
    if (!(s.inet ? settings.watchInet : settings.watchNet)) continue;
    if (!events.Subscribe(s.inet)) {
      status = 1;
      break;
    }
    Verbose(settings, std::string("watching ") + s.words + " events (Ctrl-C ends)");
  }

  // The table is read at the start and then at each notice of a change,
  // which dates the change when it happens; only without the notice on a
  // clock.
  AddressChanges changes;
  bool readTable = true;
  std::optional<hostapi::tDWORD> lastChange;  // the first reading is the baseline
  std::string outputLost;  // why standard output took no more: a stop request too
  while (status == 0 && !StopSignal::Received() && outputLost.empty()) {
    if (StopSignal::OutputClosed()) {
      outputLost = "its reader closed it";
      break;
    }
    hostapi::tDWORD change = 0;
    if (readTable && !hostapi::Failed(host.GetLastIpAddrChange(session.object(), &change))) {
      if (lastChange && change != *lastChange) queue.Push(EventKind::kAddressesChanged, {}, change);
      lastChange = change;
    }
    for (const WatchEvent& event : queue.TakeAll()) {
      PrintEvent(event, settings);
      if (runner && IsReported(event, settings)) runner->Hand(event);
    }
    if (!FlushStandardOutput(&outputLost)) break;
    // The host keeps every trace as well; a long watch must not pile them up.
    host.traces().Clear();
    stop.Wait(changes.Available() ? StopSignal::kForever : kAddressPoll, &changes);
    readTable = !changes.Available() || changes.Take();
  }

  if (StopSignal::Received()) BeginStopping(host, 0);
  if (!outputLost.empty()) {
    std::fprintf(stderr, "netdetect: cannot write to standard output (%s): stopping\n", outputLost.c_str());
    status = kExitOutputFailed;
  }
  if (runner) runner->Stop(!outputLost.empty() ? "the closing of standard output" : StopSignal::ReceivedName());
  events.End();
  ShutdownReport report = session.Close();
  if (StopSignal::Received()) {
    Verbose(settings, "stopped by " + StopSignal::ReceivedName() + ": unsubscribed, " + ShutdownWords(report));
  }
  return NoBlocksLeft(report) ? status : 1;
}

}  // namespace ndcli

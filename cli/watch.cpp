#include "watch.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include <hostapi/netdetect.h>

#include "address_changes.h"
#include "event_runner.h"
#include "module_events.h"
#include "module_session.h"
#include "probe_pacing.h"
#include "standard_output.h"
#include "stop_signal.h"
#include "stopping.h"
#include "watch_events.h"
#include "watch_metrics.h"

namespace ndcli {

namespace {

// How often the address table is compared with the last one when the
// system's notice of changes cannot be had: the module dates a change when
// it is asked, so this is the resolution of the dates.
constexpr std::chrono::milliseconds kAddressPoll{1000};

void Verbose(const Settings& s, const std::string& line) {
  if (s.verbose) std::fprintf(stderr, "netdetect: %s\n", line.c_str());
}

}  // namespace

int RunWatch(const Settings& settings) {
  // Declared before the session: the module's threads use them until Close.
  StopSignal stop;
  EventQueue queue([&stop] { stop.Wake(); });
  // After the stop signal, whose blocked mask its serving threads inherit;
  // before the module, which it outlives.
  std::unique_ptr<WatchMetrics> metrics = StartMetrics(settings);
  // After the stop signal, whose blocked mask its thread inherits.
  std::optional<EventRunner> runner;
  if (!settings.execProgram.empty()) runner.emplace(settings);

  ModuleSession session(settings);
  ndhost::Host& host = session.host();
  ModuleEvents events(session, queue, settings);
  if (metrics) {
    // Every pass may change the metrics, with an event or without one.
    events.SetPassObserver([&metrics, &stop](const ndhost::ProbeFacts& facts) {
      metrics->Pass(facts);
      stop.Wake();
    });
  }

  // One subscription: Internet events bring the network's with them, and
  // every subscription has the module report the current state afresh, so a
  // second one would repeat whatever a pass reported between the two.
  int status = 0;
  if (events.Subscribe(settings.watchInet)) {
    if (settings.watchNet) Verbose(settings, "watching network events (Ctrl-C ends)");
    if (settings.watchInet) Verbose(settings, "watching Internet events (Ctrl-C ends)");
  } else {
    status = 1;
  }
  std::optional<ProbePacing> pacing;
  if (settings.watchInet && settings.probeInterval.count() > 0) {
    pacing.emplace(events, settings.probeInterval);
  }

  // The table is read at the start and then at each notice of a change,
  // which dates the change when it happens; only without the notice on a
  // clock.
  // A change is what the module's comparison found, not a new date: two
  // changes in one second carry the same one.
  AddressChanges changes;
  bool readTable = true;
  bool baselineRead = false;  // the first reading is the baseline
  std::string outputLost;  // why standard output took no more: a stop request too
  while (status == 0 && !StopSignal::Received() && outputLost.empty()) {
    if (StopSignal::OutputClosed()) {
      outputLost = "its reader closed it";
      break;
    }
    hostapi::tDWORD change = 0;
    bool changed = false;
    if (readTable && !hostapi::Failed(host.GetLastIpAddrChange(session.object(), &change, &changed))) {
      if (baselineRead && changed) queue.Push(EventKind::kAddressesChanged, {}, change);
      baselineRead = true;
    }
    for (const WatchEvent& event : queue.TakeAll()) {
      if (pacing && pacing->Repeats(event)) continue;
      PrintEvent(event, settings);
      if (runner && IsReported(event, settings)) runner->Hand(event);
      if (metrics) metrics->Event(event);
    }
    if (metrics) metrics->Publish(runner ? runner->Dropped() : 0);
    if (!FlushStandardOutput(&outputLost)) break;
    if (pacing && !pacing->Switch()) status = 1;
    // The host keeps every trace as well; a long watch must not pile them up.
    host.traces().Clear();
    const std::chrono::milliseconds poll = changes.Available() ? StopSignal::kForever : kAddressPoll;
    stop.Wait(pacing ? std::min(poll, pacing->UntilDue()) : poll, &changes);
    readTable = !changes.Available() || changes.Take();
  }

  BeginStopping(host);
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

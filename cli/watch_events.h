// The events of netdetect watch, printed by the main thread: one line each,
// or one JSON object per line.
#pragma once

#include "module_events.h"
#include "settings.h"

namespace ndcli {

// Whether watch reports the event: every one but the poll notice, which
// only with --verbose.
bool IsReported(const WatchEvent& event, const Settings& settings);
void PrintEvent(const WatchEvent& event, const Settings& settings);

// The stable name of an event ("internet_available"), as --json and --exec
// give it.
const char* EventName(EventKind kind);
// internet available: what answered, as --json and --exec give it; else empty.
std::string AnsweringServer(const WatchEvent& event, const Settings& settings);
// The connectivity level an event tells, as --json and --exec give it: the
// pass's for the Internet's events, "none" when the network went; else
// empty.
std::string EventLevel(const WatchEvent& event);

}  // namespace ndcli

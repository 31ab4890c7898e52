// Linux side of the platform layer.
// NotifyAddrChange and CancelIPChangeNotify of "iphlpapi.dll": one
// notification per call of the next change of the IPv4 address table of the
// calling thread's network namespace.
//
// What counts as a change (promised_change.h): an IPv4 address added or
// removed, a link added or removed, or a link that goes up or down or starts
// or stops running (on Windows that disconnects or connects the link's
// addresses, a change of the table). The other notices of a link (its MTU,
// promiscuous mode, alias, ...) are taken and dropped: Windows gives no
// notice for them. A notice may still come for a change that leaves the
// table as it was; the caller reads the table again and finds that out. An
// overflow of the kernel's queue counts as a change too: something changed.
//
// Each call opens its own subscription in the caller's namespace, so it
// sees exactly the changes after it and keeps that namespace referenced only
// while it is pending. One watcher thread waits for every pending one (poll
// without a time-out: no wake-ups while nothing changes); it runs only while
// one is pending, and a cancel that leaves none returns once it has ended.
#pragma once

#include <win32/iphlpapi.h>

namespace win32::detail {

// Only the overlapped form: `overlapped` and its hEvent (an event of this
// layer) must be given, and `handle`, which receives INVALID_HANDLE_VALUE
// (never to be closed). ERROR_IO_PENDING on success; ERROR_NOT_SUPPORTED
// for the blocking form (both null); ERROR_INVALID_PARAMETER for one of them
// null, no event, or an OVERLAPPED that is pending already;
// ERROR_GEN_FAILURE when the kernel could not be subscribed to;
// ERROR_NOT_ENOUGH_MEMORY when the request could not be listed.
// On completion Internal holds STATUS_SUCCESS (0) and the event is signalled;
// the layer touches the OVERLAPPED no more after that.
// Thread-safe; the caller keeps the OVERLAPPED alive until it completes or
// is cancelled.
DWORD WINAPI NotifyAddrChange(HANDLE* handle, OVERLAPPED* overlapped);

// Completes the pending notification of `overlapped` as cancelled
// (STATUS_CANCELLED in Internal, the event signalled): TRUE. FALSE when
// none is pending for it (never started, completed or cancelled already).
BOOL WINAPI CancelIPChangeNotify(OVERLAPPED* overlapped);

}  // namespace win32::detail

// NotifyAddrChange with an event: one request at a time, asked for again
// each time its event is found signalled.
#include "address_changes.h"

#include <winsock2.h>
#include <iphlpapi.h>

namespace ndcli {

namespace {

// The request of the one instance; it stays in place while pending.
OVERLAPPED g_request{};

bool Request() {
  HANDLE notify = nullptr;  // the system's, never closed here
  ResetEvent(g_request.hEvent);
  return NotifyAddrChange(&notify, &g_request) == ERROR_IO_PENDING;
}

}  // namespace

AddressChanges::AddressChanges() {
  g_request = OVERLAPPED{};
  g_request.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_request.hEvent == nullptr) return;
  if (!Request()) {
    CloseHandle(g_request.hEvent);
    return;
  }
  m_nWaitable = reinterpret_cast<intptr_t>(g_request.hEvent);
}

AddressChanges::~AddressChanges() {
  if (!Available()) return;
  CancelIPChangeNotify(&g_request);
  CloseHandle(g_request.hEvent);
}

bool AddressChanges::Take() {
  if (!Available() || WaitForSingleObject(g_request.hEvent, 0) != WAIT_OBJECT_0) return false;
  // A request refused now leaves the caller on its clock again.
  if (!Request()) {
    CloseHandle(g_request.hEvent);
    m_nWaitable = kNone;
  }
  return true;
}

}  // namespace ndcli

// NotifyAddrChange with an event: one request at a time, asked for again
// each time its event is found signalled.
#include "address_changes.h"

#include <winsock2.h>
#include <iphlpapi.h>

#include "windows/system_library.h"

namespace ndcli {

namespace {

// The request of the one instance; it stays in place while pending.
OVERLAPPED g_request{};

// iphlpapi.dll's two functions, bound at the first request.
struct ChangeNotice {
  using NotifyFn = DWORD(WINAPI*)(PHANDLE, LPOVERLAPPED);
  using CancelFn = BOOL(WINAPI*)(LPOVERLAPPED);
  NotifyFn notify = reinterpret_cast<NotifyFn>(
      reinterpret_cast<void*>(SystemFunction("iphlpapi.dll", "NotifyAddrChange")));
  CancelFn cancel = reinterpret_cast<CancelFn>(
      reinterpret_cast<void*>(SystemFunction("iphlpapi.dll", "CancelIPChangeNotify")));
};
const ChangeNotice& TheChangeNotice() {
  static const ChangeNotice notice;
  return notice;
}

// Without the functions no request is made: the caller stays on its clock.
bool Request() {
  const ChangeNotice& notice = TheChangeNotice();
  if (notice.notify == nullptr || notice.cancel == nullptr) return false;
  HANDLE notify = nullptr;  // the system's, never closed here
  ResetEvent(g_request.hEvent);
  return notice.notify(&notify, &g_request) == ERROR_IO_PENDING;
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
  TheChangeNotice().cancel(&g_request);  // a request was made: both are bound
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

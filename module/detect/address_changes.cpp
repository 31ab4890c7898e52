#include "address_changes.h"

namespace {

// How long the end of the thread waits for a cancelled request to complete.
// The system completes a cancel at once; the bound only keeps a library that
// says it cancelled and then never completes from holding the Detector's end
// (which waits for the thread without a limit) for ever.
constexpr win32::DWORD kCancelCompletionBound = 1000;

}  // namespace

void AddressChanges::Bind() {
  m_Library = IpHlpApiLibrary::Load("iphlpapi.dll", {"NotifyAddrChange", "CancelIPChangeNotify"});
}

// A refusal that asking again cannot change (no such notice here, a request
// the system does not take, or one it answers at once) is taken for good:
// retrying it in every pass would only add a failing call to each of them.
// Any other (no memory, no descriptor or thread for the request just now)
// is of the moment: the next pass asks again.
bool AddressChanges::Arm(win32::HANDLE event) {
  m_bPending = false;
  const auto notify = m_Library.Function<win32::NotifyAddrChangeFn>();
  if (notify == nullptr || event == nullptr || m_bRefused) return false;
  win32::ResetEvent(event);
  m_Overlapped = win32::OVERLAPPED{};
  m_Overlapped.hEvent = event;
  const win32::DWORD answer = notify(&m_hNotify, &m_Overlapped);
  m_bPending = answer == win32::ERROR_IO_PENDING;
  m_bRefused = answer == win32::ERROR_NOT_SUPPORTED || answer == win32::ERROR_INVALID_PARAMETER ||
               answer == win32::ERROR_SUCCESS;
  return m_bPending;
}

// A cancelled request is completed by the system, which writes its status
// into m_Overlapped and signals its event: the Detector, and m_Overlapped
// with it, must outlive that write, so a cancel that took effect is waited
// for. A cancel that answered FALSE (nothing pending, or a library that does
// not cancel and never completes) leaves nothing to wait for.
void AddressChanges::Cancel() {
  if (!m_bPending) return;
  m_bPending = false;
  if (m_Library.Function<win32::CancelIPChangeNotifyFn>()(&m_Overlapped)) {
    win32::WaitForSingleObject(m_Overlapped.hEvent, kCancelCompletionBound);
  }
}

#include "address_changes.h"

void AddressChanges::Bind() {
  m_Library = IpHlpApiLibrary::Load("iphlpapi.dll", {"NotifyAddrChange", "CancelIPChangeNotify"});
}

// A refusal is taken for good: retrying it in every pass would only add a
// failing call to each of them.
bool AddressChanges::Arm(win32::HANDLE event) {
  m_bPending = false;
  const auto notify = m_Library.Function<win32::NotifyAddrChangeFn>();
  if (notify == nullptr || event == nullptr || m_bRefused) return false;
  win32::ResetEvent(event);
  m_Overlapped = win32::OVERLAPPED{};
  m_Overlapped.hEvent = event;
  m_bPending = notify(&m_hNotify, &m_Overlapped) == win32::ERROR_IO_PENDING;
  m_bRefused = !m_bPending;
  return m_bPending;
}

void AddressChanges::Cancel() {
  if (!m_bPending) return;
  m_Library.Function<win32::CancelIPChangeNotifyFn>()(&m_Overlapped);
  m_bPending = false;
}

/*
 * Stands in for the Windows calls that report connection state, RAS connections and address
 * changes, with answers a test can change while the module runs. Install resets the four shared
 * sources and then registers the fake functions under their library names; the functions count
 * each call in their source and answer from it. The address-change source also keeps one pending
 * OVERLAPPED: Request stores it, and Change or Cancel takes it out, all under one mutex. Install
 * has to come before the module uses these libraries.
 */
#include "support/fake_system.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#include <win32/iphlpapi.h>
#include <win32/sensapi.h>
#include <win32/test_seams.h>
#include <win32/wininet.h>

namespace ndtest::fake {

StateSource wininet;
StateSource sensapi;
RasSource ras;
AddressChangeSource addressChanges;

namespace {

win32::BOOL Answer(StateSource& source, win32::DWORD* flags) {
  ++source.calls;
  // The hook runs after the call is counted but before flags and result are read, so it can still
  // change the answer to this very call.
  if (void (*hook)() = source.onCall.load()) hook();
  if (flags != nullptr) *flags = source.flags;
  // A faulting library may have written the flags before it raised.
  if (win32::DWORD code = source.raiseCode.load()) win32::RaiseException(code);
  return source.result;
}

void Reset(StateSource& source) {
  source.Answer(win32::FALSE, 0);
  source.raiseCode = 0;
  source.calls = 0;
  source.onCall = nullptr;
}

win32::BOOL WINAPI FakeInternetGetConnectedState(win32::DWORD* flags, win32::DWORD /*reserved*/) {
  return Answer(wininet, flags);
}

win32::BOOL WINAPI FakeIsNetworkAlive(win32::DWORD* flags) { return Answer(sensapi, flags); }

// Connection i has the handle i + 1, so that no handle is null.
win32::HRASCONN HandleOf(size_t index) {
  return reinterpret_cast<win32::HRASCONN>(static_cast<uintptr_t>(index + 1));
}

win32::DWORD WINAPI FakeRasEnumConnectionsA(win32::RASCONNA* entries, win32::DWORD* cb,
                                            win32::DWORD* count) {
  ++ras.enumCalls;
  if (cb == nullptr || count == nullptr) return win32::ERROR_INVALID_PARAMETER;
  // The sizes are noted before the checks below can return, so a test can read them even when the
  // call fails.
  ras.lastBufferSize = *cb;
  if (entries != nullptr) ras.lastEntrySize = entries[0].dwSize;
  if (win32::DWORD error = ras.enumError.load()) return error;
  if (entries != nullptr && entries[0].dwSize != sizeof(win32::RASCONNA)) {
    return win32::ERROR_INVALID_SIZE;
  }
  // Read once, so that the size, the count and the loop below agree even if a test changes the
  // connections meanwhile.
  const win32::DWORD connections = ras.connections;
  const win32::DWORD needed = connections * sizeof(win32::RASCONNA);
  *count = connections;
  // With two connections and room for one, the caller gets count 2, the size for two entries and
  // ERROR_BUFFER_TOO_SMALL, and can call again. A null buffer gets this answer even when there are
  // no connections.
  if (entries == nullptr || *cb < needed) {
    *cb = needed;
    return win32::ERROR_BUFFER_TOO_SMALL;
  }
  for (win32::DWORD i = 0; i < connections; ++i) {
    std::memset(&entries[i], 0, sizeof(entries[i]));
    entries[i].dwSize = sizeof(win32::RASCONNA);
    entries[i].hrasconn = HandleOf(i);
  }
  *cb = needed;
  return 0;
}

win32::DWORD WINAPI FakeRasGetConnectStatusA(win32::HRASCONN connection,
                                             win32::RASCONNSTATUSA* status) {
  ++ras.statusCalls;
  if (status == nullptr) return win32::ERROR_INVALID_PARAMETER;
  ras.lastStatusSize = status->dwSize;
  if (status->dwSize != sizeof(win32::RASCONNSTATUSA)) return win32::ERROR_INVALID_SIZE;
  const uintptr_t handle = reinterpret_cast<uintptr_t>(connection);
  // With two connections, handles 1 and 2 are valid, while 0 and 3 are refused. A handle from an
  // earlier listing also becomes invalid once the list has shrunk below it.
  if (handle == 0 || handle > ras.connections) return win32::ERROR_INVALID_HANDLE;
  const size_t index = handle - 1;
  if (win32::DWORD error = ras.statusErrors[index].load()) return error;
  status->rasconnstate = ras.states[index];
  status->dwError = 0;
  return 0;
}

void Reset(RasSource& source) {
  source.enumError = 0;
  // Only the count drops to 0; the old states stay in the array but no handle reaches them.
  source.SetConnections({});
  source.enumCalls = 0;
  source.statusCalls = 0;
  source.lastBufferSize = 0;
  source.lastEntrySize = 0;
  source.lastStatusSize = 0;
}

win32::DWORD WINAPI FakeNotifyAddrChange(win32::HANDLE* handle, win32::OVERLAPPED* overlapped) {
  // Set whatever the result is; completion is signalled through the event in the OVERLAPPED, not
  // through this handle.
  if (handle != nullptr) *handle = win32::INVALID_HANDLE_VALUE;
  return addressChanges.Request(overlapped);
}

win32::BOOL WINAPI FakeCancelIPChangeNotify(win32::OVERLAPPED* overlapped) {
  return addressChanges.Cancel(overlapped);
}

}  // namespace

// Completes one request at most: the pointer is cleared, so a second call returns false until the
// module asks again. Because of the mutex, either this or Cancel gets a request, never both.
bool AddressChangeSource::Change() {
  std::lock_guard lock(m_Mutex);
  if (m_pPending == nullptr) return false;
  win32::SetEvent(m_pPending->hEvent);
  m_pPending = nullptr;
  return true;
}

bool AddressChangeSource::Pending() const {
  std::lock_guard lock(m_Mutex);
  return m_pPending != nullptr;
}

win32::DWORD AddressChangeSource::Request(win32::OVERLAPPED* overlapped) {
  std::lock_guard lock(m_Mutex);
  ++requests;
  // Keeps how many connection-state calls came before this request, so that a test can check their
  // order.
  probesAtRequest = wininet.calls.load();
  const win32::DWORD result = answer;
  // An answer other than ERROR_IO_PENDING stores nothing and leaves an earlier pending request as
  // it was.
  if (result == win32::ERROR_IO_PENDING && overlapped != nullptr) m_pPending = overlapped;
  return result;
}

namespace {

// The status the system leaves in a cancelled request's OVERLAPPED.
constexpr win32::ULONG_PTR kStatusCancelled = 0xC0000120;

void CompleteCancelled(win32::OVERLAPPED* overlapped, std::atomic<bool>& completed) {
  overlapped->Internal = kStatusCancelled;
  completed = true;
  // The event comes last, so a thread it wakes finds the status and the flag already set.
  win32::SetEvent(overlapped->hEvent);
}

}  // namespace

win32::BOOL AddressChangeSource::Cancel(win32::OVERLAPPED* overlapped) {
  std::lock_guard lock(m_Mutex);
  ++cancels;
  // Also the answer when Change has already completed the request, as nothing is pending then.
  if (overlapped == nullptr || overlapped != m_pPending) return win32::FALSE;
  // Cleared in every mode, even where the cancel is answered with FALSE or never completes, so a
  // later Change finds nothing.
  m_pPending = nullptr;
  switch (cancelling.load()) {
    case Cancelling::kCompletesAtOnce:
      CompleteCancelled(overlapped, cancelCompleted);
      break;
    case Cancelling::kCompletesLater:
      // Assigning to a std::thread that is still joinable ends the program, so the earlier one is
      // joined first. This happens with the mutex held, which cannot deadlock because the late
      // thread does not take it.
      JoinLateCompletion();
      // Writes to the OVERLAPPED after Cancel has returned TRUE, so the caller must keep it and
      // its event alive until the event is set.
      m_LateCompletion = std::thread([this, overlapped] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kLateCompletionMs));
        CompleteCancelled(overlapped, cancelCompleted);
      });
      break;
    case Cancelling::kNeverCompletes:
      break;
    case Cancelling::kAnswersFalse:
      return win32::FALSE;
  }
  return win32::TRUE;
}

void AddressChangeSource::JoinLateCompletion() {
  if (m_LateCompletion.joinable()) m_LateCompletion.join();
}

void AddressChangeSource::Reset() {
  // Joined before the fields are reset; otherwise a late completion from the previous test could
  // set cancelCompleted again afterwards.
  JoinLateCompletion();
  std::lock_guard lock(m_Mutex);
  answer = win32::ERROR_IO_PENDING;
  cancelling = Cancelling::kCompletesAtOnce;
  requests = 0;
  cancels = 0;
  cancelCompleted = false;
  probesAtRequest = 0;
  m_pPending = nullptr;
}

void RasSource::SetConnections(const std::vector<win32::DWORD>& connectionStates) {
  size_t i = 0;
  for (win32::DWORD state : connectionStates) {
    // States beyond kMaxConnections are dropped, and the count below covers only those stored.
    if (i == kMaxConnections) break;
    states[i] = state;
    statusErrors[i] = 0;
    ++i;
  }
  // Written after the entries, so that a call on another thread does not reach an added connection
  // before its state is filled in.
  connections = static_cast<win32::DWORD>(i);
}

void Install(win32::test::FakeLibraries& libraries) {
  // The sources are globals that outlive a test, so its answers, counts and hooks would otherwise
  // carry over to the next.
  Reset(wininet);
  Reset(sensapi);
  Reset(ras);
  addressChanges.Reset();
  using win32::test::Fn;
  libraries.Install("wininet.dll",
                    {{"InternetGetConnectedState", Fn(&FakeInternetGetConnectedState)}});
  libraries.Install("sensapi.dll", {{"IsNetworkAlive", Fn(&FakeIsNetworkAlive)}});
  libraries.Install("rasapi32.dll", {{"RasEnumConnectionsA", Fn(&FakeRasEnumConnectionsA)},
                                     {"RasGetConnectStatusA", Fn(&FakeRasGetConnectStatusA)}});
  // The address table stays the built-in one; only the notice is faked, so
  // that no real change of this machine's links ends a test's pause.
  libraries.SetFunction("iphlpapi.dll", "NotifyAddrChange", Fn(&FakeNotifyAddrChange));
  libraries.SetFunction("iphlpapi.dll", "CancelIPChangeNotify", Fn(&FakeCancelIPChangeNotify));
}

}  // namespace ndtest::fake

// Fake connection-state libraries for tests: "wininet.dll"
// (InternetGetConnectedState), "sensapi.dll" (IsNetworkAlive),
// "rasapi32.dll" (RasEnumConnectionsA, RasGetConnectStatusA) and the
// address-change notice of "iphlpapi.dll" (NotifyAddrChange,
// CancelIPChangeNotify), whose answers the test sets and whose calls it
// counts.
//
// The platform library is shared by the test process and the loaded module,
// so once Install() has run, the module's LoadLibraryA finds these fakes.
// Every answer and counter is atomic: tests may change answers while the
// module's threads call the fakes, and several threads may call them at once.
// A group of answers set one after another (result, then flags) is not seen
// as one change; set them while no probe runs when that matters.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <win32/kernel.h>
#include <win32/ras.h>
#include <win32/test_seams.h>

namespace ndtest::fake {

// InternetGetConnectedState or IsNetworkAlive.
struct StateSource {
  std::atomic<win32::BOOL> result{win32::FALSE};
  std::atomic<win32::DWORD> flags{0};  // written to the caller's flags word
  // Non-zero: the call writes the flags, then raises this structured
  // exception instead of answering.
  std::atomic<win32::DWORD> raiseCode{0};
  std::atomic<int> calls{0};
  // Called on the probing thread inside each call, before it answers.
  std::atomic<void (*)()> onCall{nullptr};

  void Answer(win32::BOOL newResult, win32::DWORD newFlags) {
    result = newResult;
    flags = newFlags;
  }
};

// The dial-up connections RasEnumConnectionsA reports, with what
// RasGetConnectStatusA answers for each. The fakes check the sizes the caller
// sets, as the system does.
struct RasSource {
  static constexpr size_t kMaxConnections = 32;  // more than a 16-entry buffer holds

  // Non-zero: RasEnumConnectionsA fails with this code.
  std::atomic<win32::DWORD> enumError{0};
  std::atomic<win32::DWORD> connections{0};
  // Per connection: its rasconnstate, and the error RasGetConnectStatusA
  // answers for it (0: success).
  std::array<std::atomic<win32::DWORD>, kMaxConnections> states{};
  std::array<std::atomic<win32::DWORD>, kMaxConnections> statusErrors{};

  std::atomic<int> enumCalls{0};
  std::atomic<int> statusCalls{0};
  // What the last calls were given: the buffer size in bytes, the first
  // entry's dwSize, the status record's dwSize.
  std::atomic<win32::DWORD> lastBufferSize{0};
  std::atomic<win32::DWORD> lastEntrySize{0};
  std::atomic<win32::DWORD> lastStatusSize{0};

  // Replaces the connections: one per state, every status call succeeding.
  void SetConnections(const std::vector<win32::DWORD>& connectionStates);
};

// NotifyAddrChange with an OVERLAPPED: answers `answer`, and while that is
// ERROR_IO_PENDING keeps the request's event until Change signals it once, as
// the system does at a change, or CancelIPChangeNotify ends the request.
class AddressChangeSource {
 public:
  // How CancelIPChangeNotify ends a pending request. The system answers TRUE
  // and completes it (writes the status into the OVERLAPPED and signals its
  // event) at once; a late completion does so from another thread after
  // kLateCompletionMs of real time; a stub answers FALSE and never completes.
  enum class Cancelling { kCompletesAtOnce, kCompletesLater, kNeverCompletes, kAnswersFalse };
  static constexpr int kLateCompletionMs = 200;

  std::atomic<win32::DWORD> answer{win32::ERROR_IO_PENDING};  // what NotifyAddrChange answers
  std::atomic<Cancelling> cancelling{Cancelling::kCompletesAtOnce};
  std::atomic<int> requests{0};
  std::atomic<int> cancels{0};
  // The cancelled request was completed (set just before its event).
  std::atomic<bool> cancelCompleted{false};
  // wininet.calls when the latest request was made.
  std::atomic<int> probesAtRequest{0};

  // A change: signals the pending request's event; false with none pending.
  bool Change();
  bool Pending() const;
  // Waits for a late completion to be done; Reset does it too.
  void JoinLateCompletion();

  // The calls, made by the fake functions.
  win32::DWORD Request(win32::OVERLAPPED* overlapped);
  win32::BOOL Cancel(win32::OVERLAPPED* overlapped);
  void Reset();

 private:
  mutable std::mutex m_Mutex;
  win32::OVERLAPPED* m_pPending = nullptr;
  std::thread m_LateCompletion;
};

extern StateSource wininet;  // InternetGetConnectedState
extern StateSource sensapi;  // IsNetworkAlive
extern RasSource ras;
extern AddressChangeSource addressChanges;

// Resets every answer and counter (no network, no dial-up connection, every
// address-change request taken) and installs the fake libraries and
// functions into `libraries`, replacing the built-in ones until it is
// destroyed.
void Install(win32::test::FakeLibraries& libraries);

}  // namespace ndtest::fake

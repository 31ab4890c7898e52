// Fake connection-state libraries for tests: "wininet.dll"
// (InternetGetConnectedState), "sensapi.dll" (IsNetworkAlive) and
// "rasapi32.dll" (RasEnumConnectionsA, RasGetConnectStatusA), whose answers
// the test sets and whose calls it counts.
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

extern StateSource wininet;  // InternetGetConnectedState
extern StateSource sensapi;  // IsNetworkAlive
extern RasSource ras;

// Resets every answer and counter (no network, no dial-up connection) and
// installs the three fake libraries into `libraries`, replacing the built-in
// ones until it is destroyed.
void Install(win32::test::FakeLibraries& libraries);

}  // namespace ndtest::fake

// Test seams of the platform layer: what tests use to drive what the
// "system" reports. Each seam that changes the system is a scoped object that
// puts back the built-in answer when it is destroyed, so that no test leaves
// state behind for the next one in the same process; the setters under `raw`
// exist for these objects alone. The module never includes this
// header.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "kernel.h"

namespace win32::test {

using Exports = std::initializer_list<std::pair<const char*, FARPROC>>;
using WaitObserver = void (*)(DWORD count, const HANDLE* handles, DWORD milliseconds);
using ReleaseObserver = void (*)(const char* call, HANDLE handle, const char* library);

namespace raw {
// Tick count: fixed at `value`, moved by `milliseconds`, or the real count.
// A virtual clock also drives Sleep and the wait time-outs.
void SetTickCount(DWORD value);
void SetVirtualClock(DWORD value);
void AdvanceTickCount(DWORD milliseconds);
void RealTickCount();
int ThreadsOnVirtualClock();
// Version: the default is an NT platform, version 6.1.
void SetVersion(DWORD platformId, DWORD major, DWORD minor);
void SetVersionFails(bool fails);
void ResetVersion();
// Libraries: installed, patched or removed for later loads; loaded handles
// keep what they had. RestoreLibraries puts back every built-in library.
void InstallLibrary(const std::string& name, Exports exports);
void SetLibraryFunction(const std::string& library, const std::string& function, FARPROC fn);
void RemoveLibrary(const std::string& name);
void RestoreLibraries();
// Kernel objects and the connection state.
void SetThreadCreationFails(bool fails);
void SetEventCreationFails(bool fails);
void SetWaitObserver(WaitObserver observer);
void SetReleaseObserver(ReleaseObserver observer);
void RaiseInInternetGetConnectedState(DWORD code);
}  // namespace raw

// Puts one part of the system back on destruction; neither copied nor moved,
// so that exactly one restore runs per scope.
class Scope {
 public:
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 protected:
  Scope() = default;
  ~Scope() = default;
};

// ---- Tick count --------------------------------------------------------------
// While it lives, GetTickCount answers the fake count, which never ticks by
// itself: only Set and Advance move it. Starts at `start`.
class FakeTickCount : Scope {
 public:
  explicit FakeTickCount(DWORD start) { raw::SetTickCount(start); }
  ~FakeTickCount() { raw::RealTickCount(); }
  void Set(DWORD value) { raw::SetTickCount(value); }
  void Advance(DWORD milliseconds) { raw::AdvanceTickCount(milliseconds); }
};

// While it lives, the tick count is virtual and drives time itself: Sleep
// and every wait with a time-out (neither 0 nor INFINITE) end only once the
// count has moved that far past its reading when they began, and only Set
// and Advance move it. A wait still ends at once when its objects signal.
class VirtualClock : Scope {
 public:
  explicit VirtualClock(DWORD start) { raw::SetVirtualClock(start); }
  ~VirtualClock() { raw::RealTickCount(); }
  void Set(DWORD value) { raw::SetVirtualClock(value); }
  void Advance(DWORD milliseconds) { raw::AdvanceTickCount(milliseconds); }
  // Threads now sleeping or waiting on this clock.
  int Blocked() const { return raw::ThreadsOnVirtualClock(); }
};

// ---- Version -----------------------------------------------------------------
// While it lives, GetVersionExA answers `platformId` `major`.`minor`, or fails.
class FakeVersion : Scope {
 public:
  FakeVersion(DWORD platformId, DWORD major, DWORD minor) { Set(platformId, major, minor); }
  ~FakeVersion() { raw::ResetVersion(); }
  void Set(DWORD platformId, DWORD major, DWORD minor) {
    raw::SetVersion(platformId, major, minor);
  }
  void SetFails(bool fails) { raw::SetVersionFails(fails); }  // GetVersionExA answers FALSE
};

// ---- Libraries ---------------------------------------------------------------
// Changes to the libraries that LoadLibraryA finds; starts from the built-in
// set and puts it back on destruction. Loaded handles keep what they had.
class FakeLibraries : Scope {
 public:
  FakeLibraries() { raw::RestoreLibraries(); }
  ~FakeLibraries() { raw::RestoreLibraries(); }
  // Installs a library under `name`, replacing a library of that name.
  void Install(const std::string& name, Exports exports) { raw::InstallLibrary(name, exports); }
  // Replaces or adds one function of a library; a null function removes it.
  void SetFunction(const std::string& library, const std::string& function, FARPROC fn) {
    raw::SetLibraryFunction(library, function, fn);
  }
  // Makes a library unavailable: LoadLibraryA of it then fails.
  void Remove(const std::string& name) { raw::RemoveLibrary(name); }
  // Back to the built-in set, as at construction.
  void Restore() { raw::RestoreLibraries(); }
};

// Current number of references to the library `name` (0 when not loaded).
int LibraryRefCount(const std::string& name);

template <typename F>
inline FARPROC Fn(F* f) {
  return reinterpret_cast<FARPROC>(f);
}

// ---- Windows Sockets ---------------------------------------------------------
int WsaRefCount();

// ---- Kernel objects ----------------------------------------------------------
// The name the Linux layer gives its thread that watches for address changes
// (NotifyAddrChange), by which a test tells that thread from the others.
inline constexpr char kAddressChangeWatcherName[] = "nd-addr-change";
// Handles currently open (events and threads), to prove that nothing leaks.
int OpenHandleCount();
// While it lives, _beginthreadex fails (returns 0) without starting a thread.
class ThreadCreationFailure : Scope {
 public:
  ThreadCreationFailure() { raw::SetThreadCreationFails(true); }
  ~ThreadCreationFailure() { raw::SetThreadCreationFails(false); }
};
// While it lives, CreateEventA fails (returns null, ERROR_NOT_ENOUGH_MEMORY).
class EventCreationFailure : Scope {
 public:
  EventCreationFailure() { raw::SetEventCreationFails(true); }
  ~EventCreationFailure() { raw::SetEventCreationFails(false); }
};
// While it lives, `observer` is called on the waiting thread at the start of
// every WaitForSingleObject and WaitForMultipleObjects with what it waits
// for. Lets a test see the time-out a thread waits with.
class WaitObserverScope : Scope {
 public:
  explicit WaitObserverScope(WaitObserver observer) { raw::SetWaitObserver(observer); }
  ~WaitObserverScope() { raw::SetWaitObserver(nullptr); }
};
// Called on the releasing thread after every successful CloseHandle
// ("CloseHandle", the handle, null), FreeLibrary ("FreeLibrary", the module
// handle, the library's name in lower case) and WSACleanup ("WSACleanup",
// null, null) while it lives. Lets a test see the order of releases.
class ReleaseObserverScope : Scope {
 public:
  explicit ReleaseObserverScope(ReleaseObserver observer) { raw::SetReleaseObserver(observer); }
  ~ReleaseObserverScope() { raw::SetReleaseObserver(nullptr); }
};

}  // namespace win32::test

// ---- Connection state ("wininet.dll") ------------------------------------------
// Owned by the link-state part of the layer (wininet.cpp).
namespace win32::test {

// While it lives, the built-in InternetGetConnectedState raises structured
// exception `code` (RaiseException) on every call, as a faulting system
// library would.
class ConnectedStateRaises : Scope {
 public:
  explicit ConnectedStateRaises(DWORD code) { raw::RaiseInInternetGetConnectedState(code); }
  ~ConnectedStateRaises() { raw::RaiseInInternetGetConnectedState(0); }
};

}  // namespace win32::test

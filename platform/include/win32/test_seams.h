// Test seams of the platform layer. Tests (and the netdetect command, for
// the registry) use these to drive what the "system" reports. The module
// never includes this header.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "kernel.h"

namespace win32::test {

// ---- Tick count --------------------------------------------------------------
// Makes GetTickCount answer `value` until the next SetTickCount or
// RealTickCount; it never ticks by itself.
void SetTickCount(DWORD value);
void AdvanceTickCount(DWORD milliseconds);
void RealTickCount();

// ---- Version -----------------------------------------------------------------
// Default: an NT platform, version 6.1.
void SetVersion(DWORD platformId, DWORD major, DWORD minor);
void SetVersionFails(bool fails);  // GetVersionExA answers FALSE
void ResetVersion();

// ---- Libraries ---------------------------------------------------------------
using Exports = std::initializer_list<std::pair<const char*, FARPROC>>;
// Installs a library under `name`, replacing a library of that name (built in
// or installed) for later loads. Loaded handles keep what they had.
void InstallLibrary(const std::string& name, Exports exports);
// Replaces or adds one function of a library (built in or installed); a null
// function removes it.
void SetLibraryFunction(const std::string& library, const std::string& function, FARPROC fn);
// Makes a library unavailable: LoadLibraryA of it then fails.
void RemoveLibrary(const std::string& name);
// Puts every library back as built in, undoing the three calls above.
void RestoreLibraries();
// Current number of references to the library `name` (0 when not loaded).
int LibraryRefCount(const std::string& name);

template <typename F>
inline FARPROC Fn(F* f) {
  return reinterpret_cast<FARPROC>(f);
}

// ---- Windows Sockets ---------------------------------------------------------
int WsaRefCount();

// ---- Kernel objects ----------------------------------------------------------
// Handles currently open (events and threads), to prove that nothing leaks.
int OpenHandleCount();
// While set, _beginthreadex fails (returns 0) without starting a thread.
void SetThreadCreationFails(bool fails);
// While set, CreateEventA fails (returns null, ERROR_NOT_ENOUGH_MEMORY).
void SetEventCreationFails(bool fails);
// Called on the waiting thread at the start of every WaitForSingleObject and
// WaitForMultipleObjects with what it waits for; null removes it. Lets a test
// see the time-out a thread waits with.
using WaitObserver = void (*)(DWORD count, const HANDLE* handles, DWORD milliseconds);
void SetWaitObserver(WaitObserver observer);
// Called on the releasing thread after every successful CloseHandle
// ("CloseHandle", the handle, null), FreeLibrary ("FreeLibrary", the module
// handle, the library's name in lower case) and WSACleanup ("WSACleanup",
// null, null); null removes it. Lets a test see the order of releases.
using ReleaseObserver = void (*)(const char* call, HANDLE handle, const char* library);
void SetReleaseObserver(ReleaseObserver observer);

}  // namespace win32::test

// ---- Connection state ("wininet.dll") ------------------------------------------
// Owned by the link-state part of the layer (wininet.cpp).
namespace win32::test {

// Makes the built-in InternetGetConnectedState raise structured exception
// `code` (RaiseException) on every call, as a faulting system library would;
// 0 puts back the normal answer.
void RaiseInInternetGetConnectedState(DWORD code);

}  // namespace win32::test

// Owners of the handles the layer hands out: events, threads, sockets, ICMP
// handles, registry keys and loaded libraries, each closed by its own call.
// Declared here once for the module and the layer's tests; see
// unique_handle.h for what an owner does.
#pragma once

#include "icmpapi.h"
#include "kernel.h"
#include "registry.h"
#include "unique_handle.h"
#include "winsock_sockets.h"

namespace win32 {

// An event of CreateEventA.
struct EventTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle handle) { CloseHandle(handle); }
};
using UniqueEvent = UniqueHandle<EventTraits>;

// A thread of _beginthreadex: closed as an event is, but a type of its own,
// so that the one is never handed where the other is meant.
struct ThreadTraits : EventTraits {};
using UniqueThread = UniqueHandle<ThreadTraits>;

// A socket of socket or WSASocketA. Closing keeps the thread's socket error:
// a socket is often closed right after the step that failed, and the caller
// still reads that step's error.
struct SocketTraits {
  using Handle = SOCKET;
  static Handle Invalid() { return INVALID_SOCKET; }
  static void Close(Handle handle) {
    const int error = WSAGetLastError();
    closesocket(handle);
    WSASetLastError(error);
  }
};
using UniqueSocket = UniqueHandle<SocketTraits>;

// An ICMP handle of IcmpCreateFile, closed with the IcmpCloseHandle of the
// same library; the owner must not outlive that library.
struct IcmpHandleTraits {
  using Handle = HANDLE;
  IcmpCloseHandleFn m_pfnClose = nullptr;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  void Close(Handle handle) const { m_pfnClose(handle); }
};
using UniqueIcmpHandle = UniqueHandle<IcmpHandleTraits>;

// A key that RegOpenKeyExA or RegCreateKeyExA opened.
struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle handle) { RegCloseKey(handle); }
};
using UniqueRegistryKey = UniqueHandle<RegistryKeyTraits>;

// One reference to a library of LoadLibraryA.
struct LibraryTraits {
  using Handle = HMODULE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle handle) { FreeLibrary(handle); }
};
using UniqueLibrary = UniqueHandle<LibraryTraits>;

}  // namespace win32

// The Windows kernel and runtime calls the module makes, with Windows names,
// constants and semantics, implemented on Linux. Everything lives in namespace
// win32: these names must never reach the global namespace, where they would
// replace libc's own for the whole process.
#pragma once

#include <cstdint>

// Calling convention of the system calls and of the callbacks they take. On
// 32-bit Windows the real functions use stdcall, and the module calls some of
// them through pointers it got from GetProcAddress, so the pointer types must
// say stdcall too. The definition is token for token that of the Windows
// headers, which the layer's Windows implementation includes after this one.
#if defined(_WIN32)
#define WINAPI __stdcall
#else
#define WINAPI
#endif

namespace win32 {

using BOOL = int32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using LONG = int32_t;
using UINT = uint32_t;
using ULONG_PTR = uintptr_t;
using HANDLE = void*;
using LPVOID = void*;
using FARPROC = void (*)();

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;  // a helper function could not do its work
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_BUFFER_TOO_SMALL = 603;  // RAS: buffer too small
inline constexpr DWORD ERROR_IO_PENDING = 997;

// ---- Events and waits --------------------------------------------------------
// Handles are process-wide kernel objects: events and threads can be waited
// for; every handle is closed with CloseHandle. INVALID_HANDLE_VALUE is also
// the current process's pseudo-handle: waits on it time out, CloseHandle of
// it succeeds. A SetEvent releases every wait it satisfies at that moment (all
// waits on a manual-reset event, one on an auto-reset event), so a ResetEvent
// right after it takes nothing back.
HANDLE WINAPI CreateEventA(void* security, BOOL manualReset, BOOL initialState, const char* name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);
BOOL WINAPI CloseHandle(HANDLE handle);
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Reports WAIT_OBJECT_0 + the lowest index among the signalled objects when
// waitAll is FALSE; WAIT_TIMEOUT, or WAIT_FAILED for a bad handle.
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                    DWORD milliseconds);

// ---- Overlapped operations -------------------------------------------------
// The system's layout. An operation started with one resets hEvent, keeps
// Internal at STATUS_PENDING while it runs, and on completion (a cancelled
// operation completes too) stores its status there and signals hEvent. Offset/OffsetHigh (or Pointer) are the
// caller's; no operation of this layer reads them.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    void* Pointer;
  };
  HANDLE hEvent;
};

// ---- Critical sections (recursive, as on Windows) ----------------------------
// The system's layout, which the Windows build hands to the system as it is.
// The Linux build keeps the address of its own lock in the first word (impl)
// and leaves the rest alone. Owned by the platform between Initialize and
// Delete.
struct CRITICAL_SECTION {
  union {
    void* DebugInfo;
    void* impl;
  };
  LONG LockCount;
  LONG RecursionCount;
  HANDLE OwningThread;
  HANDLE LockSemaphore;
  uintptr_t SpinCount;
};
void WINAPI InitializeCriticalSection(CRITICAL_SECTION* section);
void WINAPI EnterCriticalSection(CRITICAL_SECTION* section);
void WINAPI LeaveCriticalSection(CRITICAL_SECTION* section);
void WINAPI DeleteCriticalSection(CRITICAL_SECTION* section);

// ---- Threads -----------------------------------------------------------------
// The runtime's thread creation: the result is a thread handle (0 on
// failure) that signals when the thread has returned; close it with CloseHandle.
using ThreadStartRoutine = unsigned(WINAPI*)(void* parameter);
uintptr_t _beginthreadex(void* security, unsigned stackSize, ThreadStartRoutine start,
                         void* parameter, unsigned initFlags, unsigned* threadId);

// ---- Time, version, process --------------------------------------------------
// Milliseconds since an arbitrary start, 32 bits, wrapping after ~49.7 days.
DWORD WINAPI GetTickCount();
void WINAPI Sleep(DWORD milliseconds);
DWORD WINAPI GetCurrentProcessId();
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;  // 148
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

// Low byte: major version; second byte: minor; bit 31 clear on NT.
DWORD WINAPI GetVersion();
BOOL WINAPI GetVersionExA(OSVERSIONINFOA* info);

// ---- Libraries ---------------------------------------------------------------
// Over a registry of built-in libraries (names matched case-insensitively),
// each with a reference count. A library that is not built in fails to load
// with ERROR_MOD_NOT_FOUND. A handle that names no loaded library:
// GetProcAddress and FreeLibrary fail with ERROR_MOD_NOT_FOUND (a null one:
// ERROR_PROC_NOT_FOUND and ERROR_INVALID_HANDLE), as on Windows. On Windows
// the libraries are the system's, from the system folder only (never the
// program's folder, the working folder or PATH): a name with a folder in it,
// or one the system folder lacks, fails with ERROR_MOD_NOT_FOUND.
using HMODULE = void*;
HMODULE WINAPI LoadLibraryA(const char* name);
FARPROC WINAPI GetProcAddress(HMODULE module, const char* name);
BOOL WINAPI FreeLibrary(HMODULE module);

// ---- Structured exceptions ---------------------------------------------------
// Runs call(context) and reports whether it raised a structured exception
// (RaiseException below) instead of returning. The stand-in for __try/__except
// around one system call.
bool GuardedCall(void (*call)(void* context), void* context);
// Raises a structured exception from inside a guarded call.
[[noreturn]] void RaiseException(DWORD code);

}  // namespace win32

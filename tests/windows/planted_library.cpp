// A planted library: one image that the planted-library test copies under the
// names of the system libraries the module loads ("wininet.dll",
// "sensapi.dll", "rasapi32.dll", "iphlpapi.dll", "icmp.dll") into a
// program's folder and its working folder. It exports every function the
// module binds from them, so that a loader that picked it up would find what
// it looks for and go on using it; and it records that it was loaded: its
// process attach appends its own file name, one line, to "planted.log" in the
// folder it was loaded from.
//
// Its functions answer as a system that knows nothing would; what they
// answer does not matter, only that none of them is ever reached.
#include <windows.h>

#include <string>

namespace {

void RecordLoad(HINSTANCE self) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(self, path, sizeof path);
  if (length == 0 || length >= sizeof path) return;
  std::string file(path, length);
  const std::string log = file.substr(0, file.find_last_of('\\') + 1) + "planted.log";
  HANDLE out = CreateFileA(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  file += "\r\n";
  DWORD written = 0;
  WriteFile(out, file.data(), static_cast<DWORD>(file.size()), &written, nullptr);
  CloseHandle(out);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) RecordLoad(self);
  return TRUE;
}

// Exported undecorated (the link uses --kill-at), as the system's are.
#define PLANTED extern "C" __declspec(dllexport)

// wininet.dll
PLANTED BOOL WINAPI InternetGetConnectedState(DWORD* flags, DWORD) {
  *flags = 0;
  return FALSE;
}

// sensapi.dll
PLANTED BOOL WINAPI IsNetworkAlive(DWORD* flags) {
  *flags = 0;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

// rasapi32.dll
PLANTED DWORD WINAPI RasEnumConnectionsA(void*, DWORD*, DWORD* count) {
  *count = 0;
  return ERROR_SUCCESS;
}
PLANTED DWORD WINAPI RasGetConnectStatusA(void*, void*) { return ERROR_INVALID_HANDLE; }

// iphlpapi.dll and icmp.dll: the echo functions.
PLANTED HANDLE WINAPI IcmpCreateFile() {
  SetLastError(ERROR_NOT_SUPPORTED);
  return INVALID_HANDLE_VALUE;
}
PLANTED DWORD WINAPI IcmpSendEcho(HANDLE, ULONG, void*, WORD, void*, void*, DWORD, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}
PLANTED BOOL WINAPI IcmpCloseHandle(HANDLE) { return TRUE; }

// iphlpapi.dll: the address table and its change notice.
PLANTED DWORD WINAPI GetIpAddrTable(void*, ULONG*, BOOL) { return ERROR_NOT_SUPPORTED; }
PLANTED DWORD WINAPI NotifyAddrChange(HANDLE*, void*) { return ERROR_NOT_SUPPORTED; }
PLANTED BOOL WINAPI CancelIPChangeNotify(void*) { return FALSE; }

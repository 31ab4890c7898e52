// A DLL of the platform layer alone, linked in statically as netdetect.dll
// links it: the unload test loads it, has it use each of the layer's
// process-wide tables (libraries, events and threads, sockets and Winsock,
// registry keys, the version and the tick count) and unloads it.
#include <win32/kernel.h>
#include <win32/registry.h>
#include <win32/winsock.h>
#include <win32/winsock_sockets.h>

namespace {

unsigned WINAPI Nothing(void*) { return 0; }

}  // namespace

// 0 when every call succeeded, else the number of the first that failed.
extern "C" __declspec(dllexport) int LayerOnlyUseEachTable() {
  win32::HMODULE library = win32::LoadLibraryA("iphlpapi.dll");
  if (library == nullptr || win32::GetProcAddress(library, "GetIpAddrTable") == nullptr) return 1;
  win32::FreeLibrary(library);

  win32::HANDLE event = win32::CreateEventA(nullptr, win32::TRUE, win32::FALSE, nullptr);
  if (event == nullptr || !win32::CloseHandle(event)) return 2;
  const uintptr_t thread = win32::_beginthreadex(nullptr, 0, &Nothing, nullptr, 0, nullptr);
  if (thread == 0) return 3;
  auto handle = reinterpret_cast<win32::HANDLE>(thread);
  win32::WaitForSingleObject(handle, win32::INFINITE);
  win32::CloseHandle(handle);

  win32::WSADATA data;
  if (win32::WSAStartup(0x0202, &data) != 0) return 4;
  const win32::SOCKET s = win32::socket(win32::AF_INET, win32::SOCK_STREAM, 0);
  const bool made = s != win32::INVALID_SOCKET && win32::closesocket(s) == 0;
  win32::WSACleanup();
  if (!made) return 5;

  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyExA(win32::HKEY_LOCAL_MACHINE, "SOFTWARE", 0, win32::KEY_READ, &key) != 0)
    return 6;
  win32::RegCloseKey(key);

  return win32::GetVersion() != 0 && win32::GetTickCount() != 0 ? 0 : 7;
}

namespace __gnu_cxx {
void __freeres() noexcept;
}  // namespace __gnu_cxx

// As netdetect.dll's image entry does, the detach of an unload gives back
// the runtime's emergency exception pool (DLL_PROCESS_DETACH is 0).
extern "C" int __stdcall DllMain(void*, unsigned long reason, void* reserved) {
  if (reason == 0 && reserved == nullptr) __gnu_cxx::__freeres();
  return 1;
}

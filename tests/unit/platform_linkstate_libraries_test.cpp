// The connection-state libraries as the module finds them, and the checks
// they make before reading any interface.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "win32/kernel.h"
#include "win32/ras.h"
#include "win32/registry.h"
#include "win32/registry_seams.h"
#include "win32/sensapi.h"
#include "win32/test_seams.h"
#include "win32/wininet.h"

namespace {

using namespace win32;

// One expected export: the library to load, the name to look up and the address that must come
// back.
struct Export {
  const char* library;
  const char* function;
  FARPROC expected;
};

TEST(PlatformLinkStateTest, LibrariesExportTheirFunctionsUnderTheirNames) {
  // The spelling in capitals also passes through the lookup that ignores case.
  const Export exports[] = {
      {"wininet.dll", "InternetGetConnectedState", test::Fn(&InternetGetConnectedState)},
      {"SENSAPI.DLL", "IsNetworkAlive", test::Fn(&IsNetworkAlive)},
      {"rasapi32.dll", "RasEnumConnectionsA", test::Fn(&RasEnumConnectionsA)},
      {"rasapi32.dll", "RasGetConnectStatusA", test::Fn(&RasGetConnectStatusA)},
  };
  for (const Export& e : exports) {
    HMODULE module = LoadLibraryA(e.library);
    ASSERT_NE(nullptr, module) << e.library;
    // Compares addresses and calls nothing, so the result does not depend on the machine's
    // network.
    EXPECT_EQ(e.expected, GetProcAddress(module, e.function)) << e.function;
    EXPECT_TRUE(FreeLibrary(module));
  }
}

TEST(PlatformLinkStateTest, RasStructuresHaveThe401Sizes) {
  // The offsets are asserted where the structures are declared; these are the
  // sizes callers put into dwSize.
  EXPECT_EQ(288u, sizeof(RASCONNSTATUSA));
  // RASCONNA holds a connection handle, which is as wide as a pointer, so 676 holds for 32-bit
  // builds only. The status structure above has one size on both.
  if (sizeof(void*) == 4) {
    EXPECT_EQ(676u, sizeof(RASCONNA));
  }
}

TEST(PlatformLinkStateTest, RasCallsCheckTheSizeFieldFirst) {
  RASCONNA entries[2] = {};
  DWORD cb = sizeof entries;
  // An arbitrary start value: it must still be 99 afterwards, which shows that a refused call
  // leaves the count alone.
  DWORD count = 99;
  // Zero, four bytes too few and four too many: the size must match exactly, and a larger one is
  // refused as well.
  for (DWORD size : {DWORD{0}, DWORD{sizeof(RASCONNA) - 4}, DWORD{sizeof(RASCONNA) + 4}}) {
    entries[0].dwSize = size;
    EXPECT_EQ(ERROR_INVALID_SIZE, RasEnumConnectionsA(entries, &cb, &count)) << size;
  }
  EXPECT_EQ(99u, count);

  RASCONNSTATUSA status = {};
  // The handle is null in these calls too, yet the size error is what comes back, so the size is
  // checked before the handle. 676 is the size of the other structure on 32-bit.
  for (DWORD size : {DWORD{0}, DWORD{sizeof(RASCONNSTATUSA) - 4}, DWORD{676}}) {
    status.dwSize = size;
    EXPECT_EQ(ERROR_INVALID_SIZE, RasGetConnectStatusA(nullptr, &status)) << size;
  }
}

TEST(PlatformLinkStateTest, RasCallsRefuseMissingArgumentsAndUnknownHandles) {
  RASCONNA entries[1] = {};
  // The size is right here, so the calls get past the size check and fail for the missing
  // argument.
  entries[0].dwSize = sizeof(RASCONNA);
  DWORD cb = sizeof entries;
  DWORD count = 0;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RasEnumConnectionsA(entries, nullptr, &count));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RasEnumConnectionsA(entries, &cb, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RasEnumConnectionsA(nullptr, &cb, &count));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RasGetConnectStatusA(nullptr, nullptr));

  // Interface index 0 is never a link.
  RASCONNSTATUSA status = {};
  // With a valid size the same null handle now gets as far as the handle check.
  status.dwSize = sizeof status;
  EXPECT_EQ(ERROR_INVALID_HANDLE, RasGetConnectStatusA(nullptr, &status));
}

TEST(PlatformLinkStateTest, ConnectedStateRefusesAReservedValue) {
  // Starts with bits set, so that the zero below proves the refused call cleared the flags.
  DWORD flags = 0xFFFF;
  EXPECT_EQ(FALSE, InternetGetConnectedState(&flags, 1));
  EXPECT_EQ(0u, flags);
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_EQ(FALSE, IsNetworkAlive(nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

// Gives the call the void* signature that GuardedCall takes. The pointer must lead to a DWORD.
void AskConnectedState(void* flags) {
  InternetGetConnectedState(static_cast<DWORD*>(flags), 0);
}

TEST(PlatformLinkStateTest, SeamMakesConnectedStateRaiseUntilReset) {
  DWORD flags = 0;
  {
    // The seam lasts as long as this object. Two guarded calls inside the block show that it
    // raises repeatedly and not just once; the call after the block shows that it has ended.
    test::ConnectedStateRaises raises(0xC0000005);
    EXPECT_TRUE(GuardedCall(&AskConnectedState, &flags));
    EXPECT_TRUE(GuardedCall(&AskConnectedState, &flags));
  }
  EXPECT_FALSE(GuardedCall(&AskConnectedState, &flags));
  EXPECT_NE(0u, flags & INTERNET_RAS_INSTALLED);  // it answered
}

// Probe passes on several threads at once (the detection thread and clients
// in IsInetAvailable) while a test changes the registry: each thread has its
// own interface snapshot, the registry its lock.
TEST(PlatformLinkStateTest, ConcurrentCallersAreSafe) {
  test::EmptyRegistry registry;
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    // Each thread works on its own locals, so what the threads share lies behind the calls. The
    // answers of the first two calls are not checked; only their running side by side matters.
    callers.emplace_back([] {
      for (int i = 0; i < 50; ++i) {
        DWORD flags = 0;
        DWORD alive = 0;
        InternetGetConnectedState(&flags, 0);
        IsNetworkAlive(&alive);
        RASCONNA entries[4] = {};
        entries[0].dwSize = sizeof(RASCONNA);
        DWORD cb = sizeof entries;
        DWORD count = 0;
        EXPECT_EQ(ERROR_SUCCESS, RasEnumConnectionsA(entries, &cb, &count));
        HKEY key = nullptr;
        // The key may not exist yet, or may be cleared already, so a failed open is simply passed
        // over.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\T", 0, KEY_READ, &key) == 0) {
          DWORD value = 0;
          DWORD size = sizeof value;
          // The result is ignored because the key can be cleared between the open and this read.
          // The handle must be closed either way, or the final count would not be 0.
          RegQueryValueExA(key, "V", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
          RegCloseKey(key);
        }
      }
    });
  }
  for (DWORD i = 0; i < 200; ++i) test::SetRegistryDword(HKEY_LOCAL_MACHINE, "Software\\T", "V", i);
  // Clears while the threads may still hold open keys, which puts the deletion in the race too.
  registry.Clear();
  // Joined before counting, since a running thread may have a key open at that moment.
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(0, test::OpenRegistryKeyCount());
}

}  // namespace

// The system libraries the module loads, as the layer hands them out: the
// stand-in's built-in ones on Linux, the system's own on Windows or under
// Wine. Names match without case and every load takes a reference.
#include <gtest/gtest.h>

#include <string>

#include "win32/kernel.h"
#include "win32/test_seams.h"

namespace win32 {
namespace {

struct Library {
  // A list shorter than five leaves null pointers in its last slots, which the test skips;
  // iphlpapi.dll fills all five.
  const char* name;
  const char* functions[5];
};

const Library kLibraries[] = {
    {"wininet.dll", {"InternetGetConnectedState"}},
    {"sensapi.dll", {"IsNetworkAlive"}},
    {"rasapi32.dll", {"RasEnumConnectionsA", "RasGetConnectStatusA"}},
    {"iphlpapi.dll",
     {"GetIpAddrTable", "IcmpCreateFile", "IcmpSendEcho", "NotifyAddrChange",
      "CancelIPChangeNotify"}},
    {"icmp.dll", {"IcmpCreateFile", "IcmpSendEcho", "IcmpCloseHandle"}},
};

TEST(PlatformSystemLibraries, LoadUnderAnyCaseAndExportTheirFunctionsByName) {
  for (const Library& library : kLibraries) {
    HMODULE lower = LoadLibraryA(library.name);
    ASSERT_NE(lower, nullptr) << library.name;
    std::string upper = library.name;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // The second load uses the upper-case name, "WININET.DLL" for "wininet.dll", and must give the
    // same handle while raising the count to 2.
    HMODULE again = LoadLibraryA(upper.c_str());
    EXPECT_EQ(again, lower) << upper;
    // An exact 2 holds only if nothing else in the process has the library loaded, so a test that
    // leaks a reference makes this one fail.
    EXPECT_EQ(test::LibraryRefCount(library.name), 2) << library.name;
    for (const char* function : library.functions) {
      if (function != nullptr) {
        EXPECT_NE(GetProcAddress(lower, function), nullptr) << function;
      }
    }
    // Cleared first, so the code read below comes from this lookup and not from an earlier call.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(lower, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND) << library.name;
    // Both handles are the same value, so each call gives back one reference: 2, then 1, then 0.
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(lower));
    EXPECT_EQ(test::LibraryRefCount(library.name), 0) << library.name;
  }
}

TEST(PlatformSystemLibraries, UnknownLibrariesAndHandlesFailWithWindowsCodes) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // A made-up value that no load returned. A null handle, tried last, gets a different code from
  // an unknown one.
  HMODULE stranger = reinterpret_cast<HMODULE>(uintptr_t{0x12340000});
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(stranger, "Answer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(stranger));
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace win32

// Windows Sockets start-up counting and the structured-exception guard of
// the platform layer.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/wine.h"
#include "win32/test_seams.h"
#include "win32/winsock.h"

namespace win32 {
namespace {

TEST(PlatformWinsock, StartupsAreCountedAndMatchedByCleanups) {
  struct Case {
    WORD requested;
    int result;
    WORD granted;
  } cases[] = {{0x0101, 0, 0x0101}, {0x0102, 0, 0x0102}, {0x0202, 0, 0x0202},
               {0x0303, 0, 0x0202}, {0x0001, 0, 0x0001},       {0x0100, WSAVERNOTSUPPORTED, 0}};
  int expected = 0;
  for (const Case& c : cases) {
    WSADATA data{};
    EXPECT_EQ(WSAStartup(c.requested, &data), c.result) << std::hex << c.requested;
    if (c.result == 0) {
      ++expected;
      EXPECT_EQ(data.wVersion, c.granted) << std::hex << c.requested;
      EXPECT_EQ(data.wHighVersion, 0x0202);
    }
    EXPECT_EQ(test::WsaRefCount(), expected);
  }
  for (; expected > 0; --expected) EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(test::WsaRefCount(), 0);
  WSASetLastError(0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(test::WsaRefCount(), 0);
}

void Returns(void* context) { ++*static_cast<int*>(context); }
void Raises(void* context) {
  ++*static_cast<int*>(context);
  RaiseException(0xC0000005);
}
void Throws(void* context) {
  ++*static_cast<int*>(context);
  throw std::runtime_error("fault inside a system function");
}

// A C++ exception counts as raised on Linux only. On Windows this test and
// the layer are two images, each with the runtime linked in, and a C++
// exception cannot pass from one into the other's frames (each runtime
// unwinds only its own image), so it ends the process there; the guard wraps
// system functions, which throw none.
TEST(PlatformGuardedCall, ReportsWhetherTheCallRaised) {
  struct Case {
    void (*call)(void*);
    bool raised;
    bool linuxOnly = false;
  } cases[] = {{Returns, false}, {Raises, true}, {Throws, true, true}};
  for (const Case& c : cases) {
    if (c.linuxOnly && ndtest::RunningOnWindows()) continue;
    int calls = 0;
    EXPECT_EQ(GuardedCall(c.call, &calls), c.raised);
    EXPECT_EQ(calls, 1);
  }
}

}  // namespace
}  // namespace win32

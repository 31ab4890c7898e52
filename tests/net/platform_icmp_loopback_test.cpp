// The ICMP echo functions of "iphlpapi.dll" on loopback: the platform's
// stand-in on Linux (root, or ICMP datagram sockets allowed), the system's
// own on Windows or under Wine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/wine.h"
#include "win32/icmpapi.h"
#include "win32/winsock_seams.h"

namespace {

using namespace win32;

constexpr IPAddr kLoopback = 0x0100007F;  // 127.0.0.1 in network byte order

class IcmpLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_library = LoadLibraryA("iphlpapi.dll");
    ASSERT_NE(m_library, nullptr);
    m_create = reinterpret_cast<IcmpCreateFileFn>(GetProcAddress(m_library, "IcmpCreateFile"));
    m_send = reinterpret_cast<IcmpSendEchoFn>(GetProcAddress(m_library, "IcmpSendEcho"));
    m_close = reinterpret_cast<IcmpCloseHandleFn>(GetProcAddress(m_library, "IcmpCloseHandle"));
    ASSERT_TRUE(m_create != nullptr && m_send != nullptr && m_close != nullptr);
    m_icmp = m_create();
    if (m_icmp == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no ICMP socket allowed: not root";
  }
  void TearDown() override {
    if (m_icmp != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(m_close(m_icmp));
    }
    EXPECT_EQ(test::OpenIcmpHandleCount(), 0);
    if (m_library != nullptr) FreeLibrary(m_library);
  }

  HMODULE m_library = nullptr;
  IcmpCreateFileFn m_create = nullptr;
  IcmpSendEchoFn m_send = nullptr;
  IcmpCloseHandleFn m_close = nullptr;
  HANDLE m_icmp = INVALID_HANDLE_VALUE;
};

// The reply buffer needs room for one reply head and the echoed bytes, no
// more; request options with a time to live are taken.
TEST_F(IcmpLoopbackTest, AnEchoComesBackWithItsData) {
  char request[] = "ZanderothPing";
  alignas(ICMP_ECHO_REPLY) unsigned char reply[sizeof(ICMP_ECHO_REPLY) + sizeof request] = {};
  IP_OPTION_INFORMATION withTtl{};
  withTtl.Ttl = 64;
  for (IP_OPTION_INFORMATION* options : {static_cast<IP_OPTION_INFORMATION*>(nullptr), &withTtl}) {
    std::memset(reply, 0, sizeof reply);
    ASSERT_EQ(m_send(m_icmp, kLoopback, request, sizeof request, options, reply, sizeof reply, 1000),
              1u)
        << GetLastError();
    ICMP_ECHO_REPLY head;
    std::memcpy(&head, reply, sizeof head);
    EXPECT_EQ(head.Status, IP_SUCCESS);
    EXPECT_EQ(head.Address, kLoopback);
    EXPECT_LT(head.RoundTripTime, 1000u);
    ASSERT_EQ(head.DataSize, sizeof request);
    EXPECT_EQ(std::string(static_cast<const char*>(head.Data), head.DataSize),
              std::string(request, sizeof request));
  }
}

TEST_F(IcmpLoopbackTest, AReplyBufferTooSmallForTheDataGetsNoReply) {
  char request[] = "ZanderothPing";
  alignas(ICMP_ECHO_REPLY) unsigned char reply[sizeof(ICMP_ECHO_REPLY) + sizeof request] = {};
  SetLastError(0);
  EXPECT_EQ(m_send(m_icmp, kLoopback, request, sizeof request, nullptr, reply, sizeof reply - 1, 1000),
            0u);
  const DWORD error = GetLastError();
  // Wine says IP_GENERAL_FAILURE; the code that names the case is this one.
  if (!ndtest::RunningUnderWine()) {
    EXPECT_EQ(error, IP_BUF_TOO_SMALL);
  }
}

}  // namespace

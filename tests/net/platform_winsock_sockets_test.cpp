// The Windows Sockets calls on real sockets: loopback peers made with Linux's
// own calls (support/tcp_peers.h), and a namespace whose packets are
// dropped for the connect bound.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "support/netns.h"
#include "support/tcp_peers.h"
#include "win32/winsock_seams.h"
#include "win32/winsock_sockets.h"

namespace {

using namespace win32;
using Clock = std::chrono::steady_clock;

// The family keeps the host's byte order, while port and address must lie in memory in network
// order, as connect and getaddrinfo use them.
sockaddr_in Address(BYTE a, BYTE b, BYTE c, BYTE d, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The swap takes a little-endian host: port 80 is 0x0050, the expression gives 0x5000, and that
  // is stored as the bytes 0, 80.
  address.sin_port = static_cast<u_short>(port >> 8 | (port & 0xFF) << 8);  // network order
  address.sin_addr.S_un.S_un_b = {a, b, c, d};
  return address;
}

int Connect(SOCKET s, const sockaddr_in& to) {
  return connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The value goes over as a 4-byte DWORD of milliseconds, the Windows form, where Linux's own
// option takes a timeval. A shorter value is refused with WSAEFAULT, as the table of bad arguments
// below checks.
int SetTimeout(SOCKET s, int option, DWORD milliseconds) {
  return setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&milliseconds),
                    sizeof milliseconds);
}

class WinsockLoopbackTest : public ::testing::Test {
 protected:
  // Runs after each test of this fixture, so a test has to close its socket even when the connect
  // on it failed.
  void TearDown() override { EXPECT_EQ(test::OpenSocketCount(), 0) << "a socket leaked"; }

  // A connected socket and the listener's end of it.
  SOCKET ConnectedPair(std::unique_ptr<ndtest::AcceptedPeer>* peer) {
    // The checks here are EXPECT and not ASSERT because ASSERT returns without a value, which a
    // function returning SOCKET does not allow. The caller therefore has to look at `peer` itself.
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);
    // One thread can do both ends: the kernel completes the handshake for a listening socket, so
    // connect returns before Accept is called.
    EXPECT_EQ(Connect(s, Address(127, 0, 0, 1, m_Listener.port())), 0) << WSAGetLastError();
    auto accepted = m_Listener.Accept(5000);
    EXPECT_TRUE(accepted.has_value());
    // When no connection was accepted, *peer stays null and the socket is still returned for the
    // caller to close.
    if (accepted) *peer = std::make_unique<ndtest::AcceptedPeer>(std::move(*accepted));
    return s;
  }

  ndtest::TcpListener m_Listener{{}};
};

TEST_F(WinsockLoopbackTest, AClosedPortRefusesTheConnection) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  // Shows that the counter does see an open socket; without this, the zero expected in TearDown
  // would prove little.
  EXPECT_EQ(test::OpenSocketCount(), 1);
  EXPECT_EQ(Connect(s, Address(127, 0, 0, 1, ndtest::ClosedLoopbackPort())), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  EXPECT_EQ(closesocket(s), 0);
}

TEST_F(WinsockLoopbackTest, SentBytesArriveAndPeekedBytesStayQueued) {
  std::unique_ptr<ndtest::AcceptedPeer> peer;
  SOCKET s = ConnectedPair(&peer);
  ASSERT_TRUE(peer);
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  EXPECT_EQ(send(s, request.data(), static_cast<int>(request.size()), 0),
            static_cast<int>(request.size()));
  ASSERT_TRUE(peer->Send("hello"));
  char buffer[16] = {};
  // Two rounds are needed: the first shows that a peek delivers the bytes, the second that it did
  // not take them off the queue.
  for (int peek = 0; peek < 2; ++peek) {
    // Loopback data may take a moment; the peek waits for it (blocking socket).
    EXPECT_EQ(recv(s, buffer, sizeof buffer, MSG_PEEK), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
  }
  win32::u_long readable = 0;
  EXPECT_EQ(ioctlsocket(s, FIONREAD, &readable), 0);
  // Still 5 after two peeks: neither 0, as if they were consumed, nor 10, as if they were counted
  // twice.
  EXPECT_EQ(readable, 5u);
  // Cleared so that the "hello" left by the peeks cannot pass for the result of the real read.
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // The receive queue was emptied above, so Linux ends the stream in order; closing with unread
  // bytes would send a reset instead. The peer then reads the 18 request bytes and the end.
  EXPECT_EQ(closesocket(s), 0);
  EXPECT_EQ(peer->ReceiveAll(2000), request);
}

TEST_F(WinsockLoopbackTest, AReceiveTimeOutIsWsaETimedOutAndNonBlockingIsWouldBlock) {
  std::unique_ptr<ndtest::AcceptedPeer> peer;
  SOCKET s = ConnectedPair(&peer);
  char buffer[16];
  {
    win32::u_long on = 1;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
    // The peer has sent nothing, so the queue is empty and the call must fail at once instead of
    // waiting.
    EXPECT_EQ(recv(s, buffer, sizeof buffer, MSG_PEEK), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    // Back to blocking mode, since a receive time-out has no effect on a non-blocking socket and
    // the read below would give WSAEWOULDBLOCK again.
    win32::u_long off = 0;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &off), 0);
  }
  ASSERT_EQ(SetTimeout(s, SO_RCVTIMEO, 200), 0);
  ASSERT_EQ(SetTimeout(s, SO_SNDTIMEO, 200), 0);
  const auto start = Clock::now();
  EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), SOCKET_ERROR);
  // Linux reports EAGAIN both for an expired time-out and for an empty non-blocking socket, so the
  // two Windows codes in this test have to be told apart by the socket's mode.
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  // The limit lies 50 ms under the 200 ms time-out to allow for timer rounding, yet a read that
  // returned at once still fails.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(closesocket(s), 0);
}

TEST_F(WinsockLoopbackTest, SendingToAResetConnectionFailsWithoutASignal) {
  std::unique_ptr<ndtest::AcceptedPeer> peer;
  SOCKET s = ConnectedPair(&peer);
  peer->Reset();
  const std::string data(4096, 'x');
  int result = 0;
  // A send may succeed before the reset has been noticed, so up to 100 blocks of 4096 bytes are
  // tried and the first error ends the loop. SIGPIPE would by default end the process, so reaching
  // the checks below is part of the result.
  for (int i = 0; i < 100 && result != SOCKET_ERROR; ++i) {
    result = send(s, data.data(), static_cast<int>(data.size()), 0);
  }
  EXPECT_EQ(result, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  EXPECT_EQ(closesocket(s), 0);
}

TEST_F(WinsockLoopbackTest, BadArgumentsAreRefusedWithWindowsCodes) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture; each gets the one open
    // socket and may ignore it.
    int (*call)(SOCKET s);
    int error;
  } cases[] = {
      {"closesocket of a value never made", [](SOCKET) { return closesocket(SOCKET{12345}); },
       WSAENOTSOCK},
      {"send on a value never made",
       [](SOCKET) { return send(INVALID_SOCKET, "x", 1, 0); }, WSAENOTSOCK},
      {"an unknown option",
       [](SOCKET s) { return setsockopt(s, SOL_SOCKET, 0x0004, "\1\0\0\0", 4); }, WSAENOPROTOOPT},
      {"a short time-out value",
       [](SOCKET s) { return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, "\1\0", 2); }, WSAEFAULT},
      {"a short address",
       [](SOCKET s) {
         const sockaddr_in to = Address(127, 0, 0, 1, 9);
         // A length of 8 covers family, port and address but not the full 16 bytes of sockaddr_in,
         // and that alone must be refused.
         return connect(s, reinterpret_cast<const sockaddr*>(&to), 8);
       },
       WSAEFAULT},
      {"another family",
       [](SOCKET s) {
         sockaddr_in to = Address(127, 0, 0, 1, 9);
         // The length is right here, so only the family can cause the error.
         to.sin_family = AF_INET6;
         return connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
       },
       WSAEAFNOSUPPORT},
  };
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  for (const Case& c : cases) {
    // Neighbouring rows expect the same code, WSAENOTSOCK twice and WSAEFAULT twice; without
    // clearing, a code left by one row could pass for the next.
    WSASetLastError(0);
    EXPECT_EQ(c.call(s), SOCKET_ERROR) << c.what;
    EXPECT_EQ(WSAGetLastError(), c.error) << c.what;
  }
  EXPECT_EQ(closesocket(s), 0);
  // No socket is made between the two calls, so the value cannot have been given out again and
  // must count as unknown.
  EXPECT_EQ(closesocket(s), SOCKET_ERROR) << "closed twice";
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  // The 1 is the socket group, the only argument that differs from a plain request. Nothing is
  // created, so there is nothing to close.
  EXPECT_EQ(WSASocketA(AF_INET, SOCK_STREAM, 0, nullptr, 1, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST(WinsockAddrinfo, HasTheWindowsLayout) {
  static_assert(offsetof(addrinfo, ai_addrlen) == 16);
  // glibc has these two pointers the other way round, so a Linux addrinfo handed through unchanged
  // would swap name and address.
  static_assert(offsetof(addrinfo, ai_canonname) < offsetof(addrinfo, ai_addr));
  static_assert(offsetof(addrinfo, ai_addr) < offsetof(addrinfo, ai_next));
  static_assert(offsetof(sockaddr_in, sin_port) == 2 && offsetof(sockaddr_in, sin_addr) == 4);
  for (const char* name : {"127.0.0.1", "localhost"}) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    ASSERT_EQ(getaddrinfo(name, "80", &hints, &result), 0) << name;
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->ai_family, AF_INET);
    EXPECT_EQ(result->ai_socktype, SOCK_STREAM);
    ASSERT_EQ(result->ai_addrlen, sizeof(sockaddr_in));
    const auto* bytes = reinterpret_cast<const BYTE*>(result->ai_addr);
    const BYTE expected[16] = {2, 0, 0, 80, 127, 0, 0, 1};  // family, port 80, address, zeros
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0) << name;
    freeaddrinfo(result);
  }
}

TEST(WinsockAddrinfo, FailuresHaveWindowsCodes) {
  struct Case {
    const char* node;
    const char* service;
    int family;
    int flags;
    int error;
  } cases[] = {
      {"not a number", "80", AF_INET, AI_NUMERICHOST, WSAHOST_NOT_FOUND},
      {nullptr, nullptr, AF_INET, 0, WSAHOST_NOT_FOUND},
      {"127.0.0.1", "80", AF_INET6, 0, WSAEAFNOSUPPORT},
      {"127.0.0.1", "80", AF_INET, 0x10000, WSAEINVAL},
      {"127.0.0.1", "no-such-service-here", AF_INET, 0, WSATYPE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    addrinfo hints{};
    hints.ai_family = c.family;
    hints.ai_flags = c.flags;
    hints.ai_socktype = SOCK_STREAM;
    // Starts as a non-null value that is never followed, so the null check below proves that the
    // failing call wrote the pointer.
    addrinfo* result = reinterpret_cast<addrinfo*>(1);
    EXPECT_EQ(getaddrinfo(c.node, c.service, &hints, &result), c.error) << c.node << " " << c.service;
    // The code has to come back both as the return value and as the last error.
    EXPECT_EQ(WSAGetLastError(), c.error);
    EXPECT_EQ(result, nullptr);
  }
}

// A connection attempt into a veth whose far end is down: the SYNs are
// dropped, and the attempt ends by the platform's bound, not Linux's.
TEST(WinsockConnect, GivesUpAfterTheBoundWithWsaETimedOut) {
  NDTEST_SKIP_UNLESS_ROOT();
  ndtest::NetNamespace ns;
  ASSERT_TRUE(ns.AddBlackHole("10.205.0.1/24", "10.205.0.9"));
  ns.RunInside([] {
    // Made inside RunInside because a Linux socket belongs to the network namespace in which it
    // was created.
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    const auto start = Clock::now();
    EXPECT_EQ(Connect(s, Address(10, 205, 0, 9, 80)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    const auto elapsed = Clock::now() - start;
    const auto bound = std::chrono::milliseconds(test::kConnectTimeLimitMs);
    // An early failure, such as an unreachable network, falls below this limit; the window runs
    // from one second before the bound to fifteen after it.
    EXPECT_GE(elapsed, bound - std::chrono::seconds(1));
    EXPECT_LT(elapsed, bound + std::chrono::seconds(15));
    EXPECT_EQ(closesocket(s), 0);
  });
  // This test does not use the loopback fixture, so it makes the leak check itself.
  EXPECT_EQ(test::OpenSocketCount(), 0);
}

}  // namespace

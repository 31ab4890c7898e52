// The Windows Sockets calls on real sockets: loopback peers made with the
// system's own calls (support/tcp_peers.h). Runs on Linux against the
// platform's stand-in and on Windows (or Wine) against the system.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/tcp_peers.h"
#include "support/wine.h"
#include "support/winsock_started.h"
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

  ndtest::WinsockStarted m_winsock;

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
    int (*call)(SOCKET s);
    int error;
    // Wine answers a short or foreign address with WSAEADDRNOTAVAIL; Windows
    // documents WSAEFAULT and WSAEAFNOSUPPORT for them.
    bool wineDiffers = false;
  } cases[] = {
      {"closesocket of a value never made", [](SOCKET) { return closesocket(SOCKET{12345}); },
       WSAENOTSOCK},
      {"send on a value never made",
       [](SOCKET) { return send(INVALID_SOCKET, "x", 1, 0); }, WSAENOTSOCK},
      {"an unknown option",
       [](SOCKET s) { return setsockopt(s, SOL_SOCKET, 0x7777, "\1\0\0\0", 4); }, WSAENOPROTOOPT},
      {"an unknown level",
       [](SOCKET s) { return setsockopt(s, 0x1234, SO_RCVTIMEO, "\1\0\0\0", 4); }, WSAEINVAL},
      {"a short time-out value",
       [](SOCKET s) { return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, "\1\0", 2); }, WSAEFAULT},
      {"a missing time-out value",
       [](SOCKET s) { return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, nullptr, 4); }, WSAEFAULT},
      {"an unknown ioctl",
       [](SOCKET s) {
         win32::u_long argument = 1;
         return ioctlsocket(s, 0x12345678, &argument);
       },
       WSAEOPNOTSUPP},
      {"an ioctl without its argument", [](SOCKET s) { return ioctlsocket(s, FIONBIO, nullptr); },
       WSAEFAULT},
      {"a short address",
       [](SOCKET s) {
         const sockaddr_in to = Address(127, 0, 0, 1, 9);
         return connect(s, reinterpret_cast<const sockaddr*>(&to), 8);
       },
       WSAEFAULT, true},
      {"another family",
       [](SOCKET s) {
         sockaddr_in to = Address(127, 0, 0, 1, 9);
         to.sin_family = AF_INET6;
         return connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
       },
       WSAEAFNOSUPPORT, true},
  };
  for (const Case& c : cases) {
    if (c.wineDiffers && ndtest::RunningUnderWine()) continue;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    WSASetLastError(0);
    EXPECT_EQ(c.call(s), SOCKET_ERROR) << c.what;
    EXPECT_EQ(WSAGetLastError(), c.error) << c.what;
    EXPECT_EQ(closesocket(s), 0);
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(closesocket(s), 0);
  EXPECT_EQ(closesocket(s), SOCKET_ERROR) << "closed twice";
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  // A socket group and unknown flags are passed over.
  s = WSASocketA(AF_INET, SOCK_STREAM, 0, nullptr, 1, 0x7700);
  EXPECT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(closesocket(s), 0);
}

// The socket calls need Winsock started, and the last clean-up closes the
// sockets left open: a value from before it names no socket afterwards.
TEST(WinsockStartup, SocketsLiveBetweenTheFirstStartupAndTheLastCleanup) {
  WSASetLastError(0);
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(closesocket(SOCKET{12345}), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

  WSADATA data;
  ASSERT_EQ(WSAStartup(0x0202, &data), 0);
  ASSERT_EQ(WSAStartup(0x0101, &data), 0);
  SOCKET left = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(left, INVALID_SOCKET);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(setsockopt(left, SOL_SOCKET, SO_RCVTIMEO, "\1\0\0\0", 4), 0) << "still started";
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(test::OpenSocketCount(), 0);
  EXPECT_EQ(closesocket(left), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

  ASSERT_EQ(WSAStartup(0x0202, &data), 0);
  EXPECT_EQ(closesocket(left), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(WSACleanup(), 0);
}

// Start-up and clean-up are one step each with the closing of the sockets:
// a thread that starts Winsock and makes a socket while another thread's
// clean-up takes the count to zero keeps its socket (the clean-up closes
// only those made before). Threads that only start and clean up race
// threads that make and close a socket between their own two calls, for two
// seconds; every closesocket of a socket that its thread made must succeed.
TEST(WinsockStartup, TheLastCleanupNeverClosesASocketMadeAfterAStartupOfAnotherThread) {
  if (ndtest::RunningUnderWine()) {
    // Wine 8 does not serialise them: under this race a thread's own
    // start-up is lost, and its socket calls then fail with WSANOTINITIALISED
    // (194 of 15,981 rounds here). Windows serialises start-up and clean-up.
    GTEST_SKIP() << "Wine's start-up count is not serialised";
  }
  constexpr int kPairs = 4;
  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0};
  std::atomic<long> lost{0};
  std::atomic<int> lastError{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kPairs; ++i) {
    threads.emplace_back([&] {
      WSADATA data;
      while (!stop.load()) {
        if (WSAStartup(0x0202, &data) == 0) WSACleanup();
      }
    });
    threads.emplace_back([&] {
      WSADATA data;
      while (!stop.load()) {
        if (WSAStartup(0x0202, &data) != 0) continue;
        const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
        if (s == INVALID_SOCKET || closesocket(s) != 0) {
          lost.fetch_add(1);
          lastError.store(WSAGetLastError());
        }
        WSACleanup();
        rounds.fetch_add(1);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(lost.load(), 0) << "of " << rounds.load() << " rounds; last error "
                            << lastError.load();
  EXPECT_GT(rounds.load(), 0);
}

TEST(WinsockAddrinfo, HasTheWindowsLayout) {
  ndtest::WinsockStarted winsock;
  static_assert(offsetof(addrinfo, ai_addrlen) == 16);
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

// AF_UNSPEC asks for every family: an IPv6 address comes back as a 28-byte
// Windows sockaddr_in6, an IPv4 one as a sockaddr_in.
TEST(WinsockAddrinfo, AnyFamilyAnswersIpv6AddressesInTheWindowsForm) {
  ndtest::WinsockStarted winsock;
  struct Case {
    const char* node;
    int family;
    size_t length;
  } cases[] = {{"::1", AF_INET6, 28}, {"127.0.0.1", AF_INET, 16}};
  for (const Case& c : cases) {
    for (int asked : {AF_UNSPEC, c.family}) {
      addrinfo hints{};
      hints.ai_family = asked;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_NUMERICHOST;
      addrinfo* result = nullptr;
      ASSERT_EQ(getaddrinfo(c.node, "80", &hints, &result), 0) << c.node << " " << asked;
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->ai_family, c.family) << c.node;
      EXPECT_EQ(result->ai_addrlen, c.length) << c.node;
      EXPECT_EQ(result->ai_next, nullptr) << c.node;
      if (c.family == AF_INET6) {
        sockaddr_in6 address;
        std::memcpy(&address, result->ai_addr, sizeof address);
        const BYTE loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        EXPECT_EQ(address.sin6_family, AF_INET6);
        EXPECT_EQ(address.sin6_port, 80 << 8);  // network order
        EXPECT_EQ(std::memcmp(&address.sin6_addr, loopback, sizeof loopback), 0);
      }
      freeaddrinfo(result);
    }
  }
}

TEST(WinsockAddrinfo, FailuresHaveWindowsCodes) {
  ndtest::WinsockStarted winsock;
  struct Case {
    const char* node;
    const char* service;
    int family;
    int flags;
    int error;
    // Wine passes unknown flags over; Windows refuses them (documented).
    bool wineDiffers = false;
  } cases[] = {
      {"not a number", "80", AF_INET, AI_NUMERICHOST, WSAHOST_NOT_FOUND},
      {nullptr, nullptr, AF_INET, 0, WSAHOST_NOT_FOUND},
      {"127.0.0.1", "80", 16, 0, WSAEAFNOSUPPORT},
      {"127.0.0.1", "80", AF_INET, 0x40000000, WSAEINVAL, true},
      {"127.0.0.1", "no-such-service-here", AF_INET, 0, WSATYPE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    if (c.wineDiffers && ndtest::RunningUnderWine()) continue;
    addrinfo hints{};
    hints.ai_family = c.family;
    hints.ai_flags = c.flags;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = reinterpret_cast<addrinfo*>(1);
    EXPECT_EQ(getaddrinfo(c.node, c.service, &hints, &result), c.error) << c.node << " " << c.service;
    EXPECT_EQ(WSAGetLastError(), c.error);
    EXPECT_EQ(result, nullptr);
  }
}

}  // namespace

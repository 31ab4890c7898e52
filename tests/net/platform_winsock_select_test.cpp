// select on real loopback sockets: which sockets it reports ready in which
// set, its Windows errors, and its waits in real time and on the virtual
// clock. Runs on Linux against the platform's stand-in and on Windows (or
// Wine) against the system.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/clock_ticker.h"
#include "support/tcp_peers.h"
#include "support/wine.h"
#include "support/winsock_started.h"
#include "win32/test_seams.h"
#include "win32/winsock_seams.h"
#include "win32/winsock_sockets.h"

namespace {

using namespace win32;
using Clock = std::chrono::steady_clock;
// Linux's headers name these in the global namespace too.
using Set = win32::fd_set;
using Wait = win32::timeval;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = static_cast<u_short>(port >> 8 | (port & 0xFF) << 8);  // network order
  address.sin_addr.S_un.S_un_b = {127, 0, 0, 1};
  return address;
}

Set SetOf(std::initializer_list<SOCKET> sockets) {
  Set set;
  FdZero(&set);
  for (SOCKET s : sockets) FdSet(s, &set);
  return set;
}

// Loopback data and ends take a moment: waits for them in the read set alone.
SOCKET AwaitReadable(SOCKET s) {
  Set readable = SetOf({s});
  const Wait wait{5, 0};
  EXPECT_EQ(win32::select(0, &readable, nullptr, nullptr, &wait), 1);
  return s;
}

// Which of the three sets still name `s` after a select.
struct Sets {
  bool read, write, except;
  bool operator==(const Sets& o) const {
    return read == o.read && write == o.write && except == o.except;
  }
};

class Select : public ::testing::Test {
 public:
  void TearDown() override { EXPECT_EQ(test::OpenSocketCount(), 0) << "a socket leaked"; }

  // A socket connected to the listener, and the listener's end of it.
  SOCKET Connected() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = Loopback(m_Listener.port());
    EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0)
        << WSAGetLastError();
    std::optional<ndtest::AcceptedPeer> accepted = m_Listener.Accept(5000);
    EXPECT_TRUE(accepted.has_value());
    if (accepted) m_Peer = std::make_unique<ndtest::AcceptedPeer>(std::move(*accepted));
    return s;
  }

  // `s` in all three sets, a select of up to `ms`: its count and where `s` stayed.
  static std::pair<int, Sets> SelectAll(SOCKET s, LONG ms) {
    Set readable = SetOf({s}), writable = SetOf({s}), exceptional = SetOf({s});
    const Wait timeout{ms / 1000, ms % 1000 * 1000};
    const int count = win32::select(0, &readable, &writable, &exceptional, &timeout);
    return {count, {FdIsSet(s, &readable), FdIsSet(s, &writable), FdIsSet(s, &exceptional)}};
  }

  ndtest::WinsockStarted m_winsock;
  ndtest::TcpListener m_Listener{{}};
  std::unique_ptr<ndtest::AcceptedPeer> m_Peer;
};

// The state of a socket against the sets that report it: data makes it
// readable, a connection is writable, the peer's close makes it readable
// for good, and a refused non-blocking attempt is exceptional only.
TEST_F(Select, ReportsEachSocketInTheSetsItIsReadyFor) {
  struct Case {
    const char* what;
    SOCKET (*make)(Select& t);
    int count;
    Sets sets;
  } cases[] = {
      {"connected, nothing received", [](Select& t) { return t.Connected(); }, 1,
       {false, true, false}},
      {"data queued",
       [](Select& t) {
         SOCKET s = t.Connected();
         EXPECT_TRUE(t.m_Peer->Send("x"));
         return AwaitReadable(s);
       },
       2, {true, true, false}},
      {"closed by the peer",
       [](Select& t) {
         SOCKET s = t.Connected();
         t.m_Peer.reset();
         return AwaitReadable(s);
       },
       2, {true, true, false}},
      {"refused, non-blocking",
       [](Select&) {
         SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
         win32::u_long on = 1;
         EXPECT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
         const sockaddr_in to = Loopback(ndtest::ClosedLoopbackPort());
         EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to), SOCKET_ERROR);
         EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
         Set exceptional = SetOf({s});
         const Wait wait{5, 0};
         EXPECT_EQ(win32::select(0, nullptr, nullptr, &exceptional, &wait), 1);
         return s;
       },
       1, {false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SOCKET s = c.make(*this);
    const auto [count, sets] = SelectAll(s, 0);
    EXPECT_EQ(count, c.count);
    EXPECT_TRUE(sets == c.sets) << "read " << sets.read << ", write " << sets.write
                                << ", except " << sets.except;
    EXPECT_EQ(closesocket(s), 0);
    m_Peer.reset();
  }
}

// A failed attempt asked about in the write set alone is never writable: the
// wait runs its time-out and answers 0 (poll reports the failure at once and
// again on every look; only the exceptional set counts it).
TEST_F(Select, AFailedAttemptInTheWriteSetAloneWaitsItsTimeOut) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  win32::u_long on = 1;
  EXPECT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
  const sockaddr_in to = Loopback(ndtest::ClosedLoopbackPort());
  EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to), SOCKET_ERROR);
  Set exceptional = SetOf({s});
  const Wait failed{5, 0};
  ASSERT_EQ(win32::select(0, nullptr, nullptr, &exceptional, &failed), 1);
  Set writable = SetOf({s});
  const Wait wait{0, 200 * 1000};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(win32::select(0, nullptr, &writable, nullptr, &wait), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
  EXPECT_FALSE(FdIsSet(s, &writable));
  EXPECT_EQ(closesocket(s), 0);
}

// Only the ready sockets stay in a set, in their order; the rest are taken out.
TEST_F(Select, KeepsOnlyTheReadySocketsOfASet) {
  const SOCKET quiet = Connected();
  const std::unique_ptr<ndtest::AcceptedPeer> quietPeer = std::move(m_Peer);
  const SOCKET talking = Connected();
  ASSERT_TRUE(m_Peer->Send("hello"));
  Set readable = SetOf({quiet, talking});
  FdSet(quiet, &readable);  // already there: not added twice
  ASSERT_EQ(readable.fd_count, 2u);
  const Wait wait{5, 0};
  EXPECT_EQ(win32::select(0, &readable, nullptr, nullptr, &wait), 1);
  EXPECT_EQ(readable.fd_count, 1u);
  EXPECT_EQ(readable.fd_array[0], talking);
  EXPECT_EQ(closesocket(quiet), 0);
  EXPECT_EQ(closesocket(talking), 0);
}

TEST_F(Select, RefusesWhatNamesNoSocketWithWindowsCodes) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  const SOCKET closed = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(closesocket(closed), 0);
  const Wait now{0, 0};
  struct Case {
    const char* what;
    std::optional<Set> read, write, except;
    int error;
  } cases[] = {
      {"no sets", std::nullopt, std::nullopt, std::nullopt, WSAEINVAL},
      {"only empty sets", SetOf({}), SetOf({}), SetOf({}), WSAEINVAL},
      {"a closed socket", SetOf({closed}), std::nullopt, std::nullopt, WSAENOTSOCK},
      {"a value never made", std::nullopt, SetOf({s, SOCKET{12345}}), std::nullopt, WSAENOTSOCK},
  };
  for (Case& c : cases) {
    auto at = [](std::optional<Set>& set) { return set ? &*set : nullptr; };
    WSASetLastError(0);
    EXPECT_EQ(win32::select(0, at(c.read), at(c.write), at(c.except), &now), SOCKET_ERROR) << c.what;
    EXPECT_EQ(WSAGetLastError(), c.error) << c.what;
  }
  EXPECT_EQ(closesocket(s), 0);
}

TEST(SelectBeforeStartup, FailsWithNotInitialised) {
  // Wine's select does not look at the start-up count and answers a value
  // that names no socket with WSAENOTSOCK; Windows documents
  // WSANOTINITIALISED before a successful WSAStartup.
  if (ndtest::RunningUnderWine()) GTEST_SKIP() << "Wine does not check the start-up";
  Set readable = SetOf({SOCKET{12345}});
  const Wait now{0, 0};
  WSASetLastError(0);
  EXPECT_EQ(win32::select(0, &readable, nullptr, nullptr, &now), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

// A wait ends at its time-out when nothing comes, and as soon as data come
// when they come first. Margins are wide: the machine is shared.
TEST_F(Select, WaitsForTheTimeOutOrTheFirstData) {
  const SOCKET s = Connected();
  Set readable = SetOf({s});
  const Wait short_{0, 200 * 1000};
  auto start = Clock::now();
  EXPECT_EQ(win32::select(0, &readable, nullptr, nullptr, &short_), 0);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(readable.fd_count, 0u);

  std::thread sender([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m_Peer->Send("late");
  });
  readable = SetOf({s});
  const Wait long_{20, 0};
  start = Clock::now();
  EXPECT_EQ(win32::select(0, &readable, nullptr, nullptr, &long_), 1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "the data did not end the wait";
  sender.join();
  EXPECT_EQ(closesocket(s), 0);
}

// On the virtual clock a wait's time-out is the clock's: it runs out when
// the clock has moved that far, however little real time passed, and data
// end it while the clock stands still.
TEST_F(Select, FollowsTheVirtualClock) {
  const SOCKET s = Connected();
  {
    test::VirtualClock clock(5000);
    {
      ndtest::ClockTicker ticker(clock, 1000);
      Set readable = SetOf({s});
      const Wait tenSeconds{10, 0};
      const auto start = Clock::now();
      EXPECT_EQ(win32::select(0, &readable, nullptr, nullptr, &tenSeconds), 0);
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(8)) << "the wait ran in real time";
      EXPECT_EQ(readable.fd_count, 0u);
    }
    const DWORD before = GetTickCount();
    EXPECT_GE(before - 5000, 10000u);
    std::thread sender([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      m_Peer->Send("x");
    });
    Set readable = SetOf({s});
    const Wait hundredMs{0, 100 * 1000};
    EXPECT_EQ(win32::select(0, &readable, nullptr, nullptr, &hundredMs), 1);
    EXPECT_EQ(GetTickCount(), before) << "the clock moved by itself";
    sender.join();
  }
  EXPECT_EQ(closesocket(s), 0);
}

}  // namespace

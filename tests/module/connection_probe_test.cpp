// The connection-state probe and the Internet decision, driven through
// IsInetAvailable (which probes on the caller's thread) and through the
// detection passes, over fake "wininet.dll", "sensapi.dll" and "rasapi32.dll".
//
// With no answer to the URL request the sweep finds no servers and answers
// StateOn, so IsInetAvailable answers 0 exactly when the sweep ran.
#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/errors.h>
#include <hostapi/netdetect.h>
#include <win32/sensapi.h>
#include <win32/test_seams.h>
#include <win32/wininet.h>

#include "support/detection_fixture.h"
#include "support/trace_text.h"

namespace {

using ndtest::fake::ras;
using ndtest::fake::sensapi;
using ndtest::fake::wininet;
using win32::INTERNET_CONNECTION_LAN;
using win32::INTERNET_CONNECTION_MODEM;
using win32::INTERNET_RAS_INSTALLED;
using win32::NETWORK_ALIVE_AOL;
using win32::NETWORK_ALIVE_LAN;
using win32::NETWORK_ALIVE_WAN;
using win32::RASCS_Connected;

constexpr win32::DWORD kAccessViolation = 0xC0000005;
constexpr int kNoSensApi = -1;  // DecisionCase::aliveResult: no "sensapi.dll"
constexpr int kRasFails = -1;   // DecisionCase::rasConnected: RasEnumConnectionsA fails

class ConnectionProbe : public ndtest::PollingDetectionTest {};

// ---- The Internet decision ------------------------------------------------------

struct DecisionCase {
  const char* name;
  bool wininetExists;
  win32::BOOL connected;
  win32::DWORD flags;
  int aliveResult;  // or kNoSensApi
  win32::DWORD aliveFlags;
  int rasConnected;  // connected RAS connections, or kRasFails
  bool networkFound;
  bool aliveAsked;
  bool rasAsked;
  bool sweep;
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class InternetDecision : public ndtest::DetectionTest,
                         public ::testing::WithParamInterface<DecisionCase> {
 protected:
  void Arrange(const DecisionCase& c) {
    if (!c.wininetExists) libraries.Remove("wininet.dll");
    wininet.Answer(c.connected, c.flags);
    if (c.aliveResult == kNoSensApi) {
      libraries.Remove("sensapi.dll");
    } else {
      sensapi.Answer(c.aliveResult, c.aliveFlags);
    }
    switch (c.rasConnected) {
      case kRasFails: ras.enumError = 611; break;
      case 0: ras.SetConnections({win32::RASCS_Disconnected}); break;
      case 1: ras.SetConnections({RASCS_Connected}); break;
      default: ras.SetConnections({RASCS_Connected, RASCS_Connected}); break;
    }
  }
};

TEST_P(InternetDecision, IsInetAvailableSweepsOnlyWhenTheConnectionIsWorthIt) {
  const DecisionCase& c = GetParam();
  Arrange(c);

  EXPECT_EQ(host.IsInetAvailable(object), c.sweep ? 0 : hostapi::errINET_NOT_AVAILABLE);

  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kNetworkFound, "")), c.networkFound ? 1 : 0);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kNetworkFound, "not ")), c.networkFound ? 0 : 1);
  EXPECT_EQ(sensapi.calls, c.aliveAsked ? 1 : 0);
  EXPECT_EQ(ras.enumCalls, c.rasAsked ? 1 : 0);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kSweepStart)), c.sweep ? 1 : 0);
  // Without a sweep the host is not asked for anything.
  EXPECT_EQ(Messages(hostapi::pm_GET_INET_SERVER_URLS), c.sweep ? 1 : 0);
  EXPECT_EQ(MessageIds().size(), c.sweep ? 1u : 0u);
}

constexpr win32::DWORD kModem = INTERNET_CONNECTION_MODEM;
constexpr win32::DWORD kLan = INTERNET_CONNECTION_LAN;

const DecisionCase kDecisionCases[] = {
    // name, wininet, connected, flags, alive, aliveFlags, ras, found, aliveAsked, rasAsked, sweep
    {"Lan", true, win32::TRUE, kLan, 1, 0, 0, true, false, false, true},
    {"ModemWithoutRasConnection", true, win32::TRUE, kModem, 0, 0, 0, true, false, true, false},
    {"ModemWithRasCountUnknown", true, win32::TRUE, kModem, 0, 0, kRasFails, true, false, true,
     true},
    {"ModemWithTwoRasConnections", true, win32::TRUE, kModem, 0, 0, 2, true, false, true, true},
    {"BothBitsWithoutRasConnection", true, win32::TRUE, kModem | kLan, 0, 0, 0, true, false, true,
     true},
    {"NeitherBit", true, win32::TRUE, INTERNET_RAS_INSTALLED, 0, 0, 0, true, false, false, false},
    {"NetworkOffAsksNothing", true, win32::FALSE, kModem | kLan, 0, 0, 2, false, true, false,
     false},
    {"ConnectedResultOtherThan1IsOff", true, 2, kLan, kNoSensApi, 0, 0, false, false, false,
     false},
    {"IsNetworkAliveLan", true, win32::FALSE, 0, 1, NETWORK_ALIVE_LAN, 0, true, true, false, true},
    {"IsNetworkAliveWanWithRasConnection", true, win32::FALSE, 0, 1, NETWORK_ALIVE_WAN, 1, true,
     true, true, true},
    {"IsNetworkAliveResultOtherThan1IsOff", true, win32::FALSE, 0, 3, NETWORK_ALIVE_LAN, 0, false,
     true, false, false},
    {"IsNetworkAliveAloneAfterNoWininet", false, win32::FALSE, 0, 1, NETWORK_ALIVE_LAN, 0, true,
     true, false, true},
    // StateUnknown does not stop the decision, but with flags 0 nothing is worth a sweep.
    {"NoSource", false, win32::FALSE, 0, kNoSensApi, 0, 0, false, false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, InternetDecision, ::testing::ValuesIn(kDecisionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The connection flags of a pass ----------------------------------------------

struct FlagsCase {
  const char* name;
  win32::BOOL connected;
  win32::DWORD flags;
  win32::BOOL alive;
  win32::DWORD aliveFlags;
  const char* passTrace;  // the values of the first pass's states trace
  bool aliveAsked;
};

void PrintTo(const FlagsCase& c, std::ostream* os) { *os << c.name; }

class PassFlags : public ndtest::DetectionTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(PassFlags, IsNetworkAliveAddsItsBitsWhateverItsResult) {
  const FlagsCase& c = GetParam();
  wininet.Answer(c.connected, c.flags);
  sensapi.Answer(c.alive, c.aliveFlags);
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForPasses(1));
  EXPECT_EQ(Count(ndtest::TraceHead(ndtest::trace::kPassStates) + c.passTrace), 1);
  if (c.aliveAsked) {
    EXPECT_GE(sensapi.calls, 1);
  } else {
    EXPECT_EQ(sensapi.calls, 0);
  }
}

const FlagsCase kFlagsCases[] = {
    {"WininetOnIsNotCheckedFurther", win32::TRUE, kLan, win32::TRUE, NETWORK_ALIVE_WAN,
     "1, lastNetState: 0, m_ConnectionState: 2, lastConnectionState: 0, m_bDetectInet: 0, "
     "m_InetState: 0, lastInetState: 0",
     false},
    {"AliveLanKeepsWininetBits", win32::FALSE, INTERNET_RAS_INSTALLED, win32::TRUE,
     NETWORK_ALIVE_LAN,
     "1, lastNetState: 0, m_ConnectionState: 12, lastConnectionState: 0, m_bDetectInet: 0, "
     "m_InetState: 0, lastInetState: 0",
     true},
    {"AliveWanIsTheModemBit", win32::FALSE, 0, win32::TRUE, NETWORK_ALIVE_WAN,
     "1, lastNetState: 0, m_ConnectionState: 1, lastConnectionState: 0, m_bDetectInet: 0, "
     "m_InetState: 0, lastInetState: 0",
     true},
    {"AliveBothAndAolIgnored", win32::FALSE, 0, win32::TRUE,
     NETWORK_ALIVE_LAN | NETWORK_ALIVE_WAN | NETWORK_ALIVE_AOL,
     "1, lastNetState: 0, m_ConnectionState: 3, lastConnectionState: 0, m_bDetectInet: 0, "
     "m_InetState: 0, lastInetState: 0",
     true},
    {"AliveFalseStillAddsItsBits", win32::FALSE, 0, win32::FALSE, NETWORK_ALIVE_LAN,
     "2, lastNetState: 0, m_ConnectionState: 2, lastConnectionState: 0, m_bDetectInet: 0, "
     "m_InetState: 0, lastInetState: 0",
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, PassFlags, ::testing::ValuesIn(kFlagsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionProbe, ResultsOfBothSourcesAreTraced) {
  wininet.Answer(win32::FALSE, INTERNET_RAS_INSTALLED);
  sensapi.Answer(3, NETWORK_ALIVE_LAN);
  host.IsInetAvailable(object);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kConnectedStateResult, 2, 0x00000010u)), 1);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kNetworkAliveResult, 2, 0x00000001u)), 1);
}

// ---- The exception guard ---------------------------------------------------------

TEST_F(ConnectionProbe, ExceptionOnVersion5IsTracedOnceAndTheFunctionIsNotCalledAgain) {
  win32::test::FakeVersion version(2, 5, 1);
  wininet.Answer(win32::TRUE, kLan);
  wininet.raiseCode = kAccessViolation;
  sensapi.Answer(win32::TRUE, NETWORK_ALIVE_LAN);

  // IsNetworkAlive takes over, at once and from then on.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(host.IsInetAvailable(object), 0) << i;
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForPasses(1));
  // The library stays loaded until the Detector ends.
  EXPECT_EQ(win32::test::LibraryRefCount("wininet.dll"), 1);
  Close();

  const std::string thrown = ndtest::TraceText(ndtest::trace::kConnectedStateThrows);
  EXPECT_EQ(Count(thrown), 1);
  EXPECT_EQ(LevelOf(thrown), 300u);
  EXPECT_EQ(wininet.calls, 1);
  EXPECT_EQ(sensapi.calls, 3 + Passes());
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kConnectedStateResult, 1, 0x00000002u)), 0);
}

TEST_F(ConnectionProbe, ExceptionWithoutIsNetworkAliveLeavesTheNetworkUnknown) {
  win32::test::FakeVersion version(2, 5, 0);
  libraries.Remove("sensapi.dll");
  wininet.Answer(win32::TRUE, kLan);
  wininet.raiseCode = kAccessViolation;
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForPasses(2));
  Close();
  // Flags and state of the raising call are dropped: nothing to report.
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kPassStates, 0, 0, 0x0u, 0x0u, 0, 0, 0)),
            Passes());
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kNetState, "off")), 0);
  EXPECT_EQ(wininet.calls, 1);
}

// Only major version 5 guards the call. A raise outside the guard would end
// the process, so the other versions are shown to call the function and use
// its answer every time.
TEST_F(ConnectionProbe, OtherVersionsCallInternetGetConnectedStateEveryTime) {
  wininet.Answer(win32::TRUE, kLan);
  struct Version {
    win32::DWORD major;
    bool fails;
  };
  const Version versions[] = {{6, false}, {4, false}, {5, true}, {10, false}, {5, false}};
  int calls = 0;
  win32::test::FakeVersion version(2, 6, 0);
  for (const Version& v : versions) {
    version.Set(2, v.major, 0);
    version.SetFails(v.fails);
    EXPECT_EQ(host.IsInetAvailable(object), 0) << v.major;
    EXPECT_EQ(wininet.calls, ++calls) << v.major;
  }
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kConnectedStateResult, 1, 0x00000002u)), calls);
  EXPECT_EQ(sensapi.calls, 0);
}

// ---- Client threads beside the detection thread ------------------------------------

// IsInetAvailable on several client threads while the thread passes and
// subscriptions come and go: the probes share only the Detector's fields
// that are made for it (run under ThreadSanitizer).
TEST_F(ConnectionProbe, ClientProbesRunBesideTheDetectionThread) {
  wininet.Answer(win32::TRUE, kModem | kLan);
  sensapi.Answer(win32::TRUE, NETWORK_ALIVE_LAN);
  ras.SetConnections({RASCS_Connected});
  host.Subscribe(object, 1);

  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    // Alternates between on and off; each Subscribe cuts the thread's pause.
    for (int i = 0; !stop; ++i) {
      wininet.result = i % 2 == 0 ? win32::FALSE : win32::TRUE;
      host.Subscribe(object, i % 2);
      host.Unsubscribe(object, i % 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> clients;
  std::atomic<int> unexpected{0};
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        hostapi::tERROR answer = host.IsInetAvailable(object);
        if (answer != 0 && answer != hostapi::errINET_NOT_AVAILABLE) ++unexpected;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  // The thread's passes went on beside the clients (on a busy machine they may
  // need a moment after them).
  EXPECT_TRUE(WaitForPasses(2));
  stop = true;
  flipper.join();

  EXPECT_EQ(unexpected, 0);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kRasLoading)), 1);
  EXPECT_EQ(win32::test::LibraryRefCount("rasapi32.dll"), 1);
  Close();
  EXPECT_EQ(win32::test::LibraryRefCount("rasapi32.dll"), 0);
}

}  // namespace

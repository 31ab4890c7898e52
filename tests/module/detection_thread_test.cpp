// DetectionThread over fake connection-state libraries: what a pass reports,
// which messages go out, how long the thread pauses, the poll notice, refresh,
// stopping and destruction.
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/netdetect.h>
#include <win32/test_seams.h>
#include <win32/wininet.h>

#include "support/deadline.h"
#include "support/detection_fixture.h"
#include "support/trace_text.h"

namespace {

using hostapi::pm_GET_INET_SERVER_URLS;
using hostapi::pm_INTERNET_AVAILABLE;
using hostapi::pm_NETWORK_AVAILABLE;
using hostapi::pm_POLL_NOTICE;
using ndtest::fake::sensapi;
using ndtest::fake::wininet;
using win32::INTERNET_CONNECTION_LAN;
using win32::INTERNET_CONNECTION_MODEM;
using win32::INTERNET_RAS_INSTALLED;

const std::vector<std::string> kFinishedWithoutAnotherPass = {
    ndtest::TraceText(ndtest::trace::kFinishing), ndtest::TraceText(ndtest::trace::kThreadFinished), ndtest::TraceText(ndtest::trace::kFinished)};

class DetectionThread : public ndtest::PollingDetectionTest {};

// ---- The first pass: reports, messages and the pause that follows ----------

struct FirstPassCase {
  const char* name;
  bool sources;  // false: neither "wininet.dll" nor "sensapi.dll" exists
  win32::BOOL connected;
  win32::DWORD flags;
  bool inet;  // an Internet subscriber, else a network subscriber
  const char* netReport;   // "on", "off", or null for no report
  const char* inetReport;  // the same for the Internet report
  std::vector<hostapi::tDWORD> messages;
  win32::DWORD pause;
};

void PrintTo(const FirstPassCase& c, std::ostream* os) { *os << c.name; }

class FirstPass : public ndtest::DetectionTest,
                  public ::testing::WithParamInterface<FirstPassCase> {};

TEST_P(FirstPass, ReportsTheCurrentStateAndPausesByTheTable) {
  const FirstPassCase& c = GetParam();
  if (!c.sources) {
    libraries.Remove("wininet.dll");
    libraries.Remove("sensapi.dll");
  }
  wininet.Answer(c.connected, c.flags);
  host.Subscribe(object, c.inet ? 1 : 0);
  ASSERT_TRUE(WaitForPauses(1));

  EXPECT_EQ(Pauses().front(), c.pause);
  EXPECT_EQ(MessageIds(), c.messages);
  for (const char* state : {"on", "off"}) {
    const bool netExpected = c.netReport != nullptr && std::string(c.netReport) == state;
    const bool inetExpected = c.inetReport != nullptr && std::string(c.inetReport) == state;
    EXPECT_EQ(Count(std::string(ndtest::TraceText(ndtest::trace::kNetState, "")) + state), netExpected ? 1 : 0) << state;
    EXPECT_EQ(Count(std::string(ndtest::TraceText(ndtest::trace::kInternetState, "")) + state), inetExpected ? 1 : 0)
        << state;
  }
  if (!c.inet) {
    EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kSweepStart)), 0);
  }

  if (c.pause >= 3000) {
    // Destroyed while pausing: the pause ends at once (well before its
    // time-out), and no pass follows.
    host.traces().Clear();
    const auto start = std::chrono::steady_clock::now();
    Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.pause / 2));
    EXPECT_EQ(Texts(), kFinishedWithoutAnotherPass);
    EXPECT_EQ(Pauses().size(), 1u);
  }
}

const FirstPassCase kFirstPassCases[] = {
    // The fake change notice is armed: a network that is off waits 1 s for
    // it (100 ms without it, AddressChangePause).
    {"NetworkOff", true, win32::FALSE, 0, false, "off", nullptr, {pm_POLL_NOTICE}, 1000},
    {"NetworkOffSeekingInternet", true, win32::FALSE, INTERNET_CONNECTION_LAN, true, "off", "off",
     {pm_POLL_NOTICE}, 1000},
    // StateUnknown with flags 0 equals the start values: nothing to report.
    {"NoSource", false, win32::FALSE, 0, false, nullptr, nullptr, {pm_POLL_NOTICE}, 1000},
    {"NoSourceSeekingInternet", false, win32::FALSE, 0, true, nullptr, "off", {pm_POLL_NOTICE},
     1000},
    {"NetworkOn", true, win32::TRUE, INTERNET_CONNECTION_LAN, false, "on", nullptr,
     {pm_POLL_NOTICE, pm_NETWORK_AVAILABLE}, 10000},
    // No servers listed: the sweep answers StateOn.
    {"NetworkAndInternetOn", true, win32::TRUE, INTERNET_CONNECTION_LAN, true, "on", "on",
     {pm_POLL_NOTICE, pm_GET_INET_SERVER_URLS, pm_NETWORK_AVAILABLE, pm_INTERNET_AVAILABLE},
     10000},
    // Connected, but through neither a LAN nor a modem: no sweep, Internet off.
    {"NetworkOnInternetOff", true, win32::TRUE, INTERNET_RAS_INSTALLED, true, "on", "off",
     {pm_POLL_NOTICE, pm_NETWORK_AVAILABLE}, 3000},
};

INSTANTIATE_TEST_SUITE_P(Cases, FirstPass, ::testing::ValuesIn(kFirstPassCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The change rule ----------------------------------------------------------

TEST_F(DetectionThread, OnlyAChangeIsReportedAndTurningOnSendsTheMessage) {
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForPasses(3));
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kNetState, "off")), 1);
  EXPECT_EQ(Messages(pm_NETWORK_AVAILABLE), 0) << "turning off is only traced";

  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  ASSERT_TRUE(WaitForMessages(pm_NETWORK_AVAILABLE, 1));
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kNetState, "on")), 1);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kNetState, "off")), 1);
}

TEST_F(DetectionThread, NoSourceNeverReportsAcrossPasses) {
  libraries.Remove("wininet.dll");
  libraries.Remove("sensapi.dll");
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForPasses(4));
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kNetState, "off")), 0);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kNetState, "on")), 0);
  EXPECT_EQ(LastPass(),
            ndtest::TraceText(ndtest::trace::kPassStates, 0, 0, 0x0u, 0x0u, 0, 0, 0));
}

// A flag that changes while the network stays on is a new network report.
// The second pass follows the 10 s pause.
// Waits (bounded, in real time) until the detection thread sleeps in its
// pause on the virtual clock, so that the clock moves from the pause's start.
bool InPause(const win32::test::VirtualClock& clock) {
  return ndtest::WaitUntil([&] { return clock.Blocked() == 1; }, 10000);
}

TEST_F(DetectionThread, ChangedFlagsWhileOnSendNetworkAvailableAgain) {
  win32::test::VirtualClock clock(1000);
  wininet.Answer(win32::TRUE, INTERNET_RAS_INSTALLED | INTERNET_CONNECTION_LAN);  // 0x12
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForMessages(pm_NETWORK_AVAILABLE, 1));
  ASSERT_TRUE(InPause(clock));
  wininet.flags = INTERNET_RAS_INSTALLED | INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_MODEM;

  clock.Advance(10000);  // the pause of a network that is on
  ASSERT_TRUE(WaitForMessages(pm_NETWORK_AVAILABLE, 2));
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kNetState, "on")), 2);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kPassStates, 1, 1, 0x13u, 0x12u, 0, 0, 0)),
            1);
}

// ---- The Internet report ------------------------------------------------------

TEST_F(DetectionThread, InternetIsNeitherSoughtNorReportedForNetworkSubscribers) {
  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForPauses(1));
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kSweepStart)), 0);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kInternetState, "on")), 0);
  EXPECT_EQ(Messages(pm_INTERNET_AVAILABLE), 0);
  EXPECT_EQ(LastPass(),
            ndtest::TraceText(ndtest::trace::kPassStates, 1, 0, 0x2u, 0x0u, 0, 0, 0));

  // An Internet subscriber: the refresh pass seeks and reports the Internet.
  host.Subscribe(object, 1);
  ASSERT_TRUE(WaitForMessages(pm_INTERNET_AVAILABLE, 1));
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kSweepStart)), 1);
}

TEST_F(DetectionThread, LastInternetStateIsKeptWhileInternetEventsAreNotWanted) {
  host.Subscribe(object, 0);
  host.Subscribe(object, 1);
  ASSERT_TRUE(WaitForTrace(ndtest::TraceText(ndtest::trace::kInternetState, "off")));
  // The two subscriptions may have reached the thread in one pass or in two
  // (each refresh reports afresh): count the reports once both are taken.
  ASSERT_TRUE(WaitForMorePasses());
  const int reports = Count(ndtest::TraceText(ndtest::trace::kInternetState, "off"));
  host.Unsubscribe(object, 1);
  ASSERT_TRUE(WaitForTrace(
      ndtest::TraceText(ndtest::trace::kPassStates, 2, 2, 0x0u, 0x0u, 0, 0, 2)));
  ASSERT_TRUE(WaitForMorePasses());
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kInternetState, "off")), reports);
  for (win32::DWORD pause : Pauses()) EXPECT_EQ(pause, 100u);
}

// ---- The poll notice ------------------------------------------------------------

struct PollCase {
  const char* name;
  win32::DWORD firstTick;  // the tick count of the first pass
  win32::DWORD laterTick;  // the tick count of the passes after it
  int laterNotices;
};

void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

class PollNotice : public ndtest::PollingDetectionTest, public ::testing::WithParamInterface<PollCase> {};

// The tick count stays frozen at each value, so every later pass sees the
// same difference: the number of later notices does not depend on how many
// passes ran before the change.
TEST_P(PollNotice, IsSentWhenMoreThan30000MsHavePassed) {
  const PollCase& c = GetParam();
  win32::test::FakeTickCount ticks(c.firstTick);
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForPasses(1));
  ASSERT_FALSE(MessageIds().empty());
  EXPECT_EQ(MessageIds().front(), pm_POLL_NOTICE) << "the first pass sends it before it probes";
  EXPECT_EQ(Messages(pm_POLL_NOTICE), 1);

  ticks.Set(c.laterTick);
  ASSERT_TRUE(WaitForMorePasses(3));
  Close();
  EXPECT_EQ(Messages(pm_POLL_NOTICE), 1 + c.laterNotices);
}

const PollCase kPollCases[] = {
    {"After30000Ms", 1000, 31000, 0},
    {"After30001Ms", 1000, 31001, 1},
    {"After30000MsAcrossTheWrap", 0xFFFFFF00u, 0xFFFFFF00u + 30000u, 0},
    {"After30001MsAcrossTheWrap", 0xFFFFFF00u, 0xFFFFFF00u + 30001u, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, PollNotice, ::testing::ValuesIn(kPollCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 0 means that no notice was sent: a notice sent at tick 0 is followed by
// another in the next pass.
TEST_F(DetectionThread, WhileTheTickCountReads0EveryPassSendsANotice) {
  win32::test::FakeTickCount ticks(0);
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForPasses(3));
  Close();
  EXPECT_EQ(Messages(pm_POLL_NOTICE), Passes());
}

// ---- Refresh, stop, destruction ------------------------------------------------

TEST_F(DetectionThread, NewSubscriberCutsThePauseAndBothMessagesAreSentAgain) {
  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  host.Subscribe(object, 1);
  ASSERT_TRUE(WaitForPauses(1));
  ASSERT_EQ(Pauses().front(), 10000u);
  ASSERT_EQ(Messages(pm_NETWORK_AVAILABLE), 1);
  ASSERT_EQ(Messages(pm_INTERNET_AVAILABLE), 1);

  host.Subscribe(object, 1);
  // Well within the 10 s pause that the refresh cuts short.
  ASSERT_TRUE(WaitForMessages(pm_INTERNET_AVAILABLE, 2, 5000));
  EXPECT_EQ(Messages(pm_NETWORK_AVAILABLE), 2);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kPassStates, 1, 0, 0x2u, 0x0u, 1, 1, 0)),
            2);
  const std::vector<hostapi::tDWORD> ids = MessageIds();
  ASSERT_GE(ids.size(), 2u);
  EXPECT_EQ(ids[ids.size() - 2], pm_NETWORK_AVAILABLE) << "network before Internet";
  EXPECT_EQ(ids.back(), pm_INTERNET_AVAILABLE);
}

TEST_F(DetectionThread, StopDuringAPauseLetsThePauseRunOutAndParks) {
  win32::test::VirtualClock clock(1000);
  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForPauses(1));
  ASSERT_EQ(Pauses().front(), 10000u);
  ASSERT_TRUE(InPause(clock));
  const int passes = Passes();
  const int runWaits = RunWaits();

  host.Unsubscribe(object, 0);
  clock.Advance(9999);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a wrong early end
  EXPECT_EQ(RunWaits(), runWaits) << "the stop does not end the pause";
  clock.Advance(1);
  ASSERT_TRUE(WaitForRunWaits(runWaits + 1));  // the pause ran out: parked
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Passes(), passes);
  EXPECT_EQ(Pauses().size(), 1u);

  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForPasses(passes + 1));
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kThreadStarted)), 1);
}

TEST_F(DetectionThread, DestroyedWhileParkedEndsWithoutAnotherPass) {
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForPasses(1));
  host.Unsubscribe(object, 0);
  // Every run wait that begins after the stop parks. Either the one counted
  // last already parks, or the thread finishes its pass and the next one does.
  const int runWaits = RunWaits();
  (void)WaitForRunWaits(runWaits + 1, 2000);
  const int passes = Passes();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(Passes(), passes) << "not parked";

  host.traces().Clear();
  Close();
  EXPECT_EQ(Texts(), kFinishedWithoutAnotherPass);
}

}  // namespace

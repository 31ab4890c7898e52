// DetectionThread's pause ended by the system's notice of an address or link
// change (a fake NotifyAddrChange whose event the test signals). The clock is
// virtual and moves only where a test moves it, so a pass that follows while
// it stands still was started by a notice, not by the end of a pause.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/netdetect.h>
#include <win32/iphlpapi.h>
#include <win32/test_seams.h>
#include <win32/wininet.h>

#include "support/deadline.h"
#include "support/detection_fixture.h"
#include "support/trace_text.h"

namespace {

using hostapi::pm_GET_INET_SERVER_URLS;
using hostapi::pm_INTERNET_AVAILABLE;
using hostapi::pm_NETWORK_AVAILABLE;
using ndtest::fake::addressChanges;
using ndtest::fake::wininet;
using win32::INTERNET_CONNECTION_LAN;
using Cancelling = ndtest::fake::AddressChangeSource::Cancelling;

// How long a notice waits before its pass, so that a burst of notices is one
// pass; and at most kPassesPerWindow passes start within kWindow.
constexpr win32::DWORD kSettle = 5;
constexpr size_t kPassesPerWindow = 10;
constexpr win32::DWORD kWindow = 1000;
// The pause of a network that is off: a second while a notice is armed,
// 100 ms without one.
constexpr win32::DWORD kPauseOffNoticed = 1000;
constexpr win32::DWORD kPauseOff = 100;
// How long the thread's end waits at most for a cancelled request.
constexpr win32::DWORD kCancelBound = 1000;

// The tick count at each probe of the connection state, one per pass.
struct ProbeTicks {
  std::mutex mutex;
  std::vector<win32::DWORD> ticks;
};
ProbeTicks probeTicks;

void RecordProbeTick() {
  std::lock_guard lock(probeTicks.mutex);
  probeTicks.ticks.push_back(win32::GetTickCount());
}

class AddressChangePause : public ndtest::DetectionTest {
 protected:
  void SetUp() override {
    DetectionTest::SetUp();
    std::lock_guard lock(probeTicks.mutex);
    probeTicks.ticks.clear();
  }
  // A close that hung on the virtual clock (a fault) is freed by moving the
  // clock on, so that the test fails instead of hanging.
  void TearDown() override {
    if (m_Closing.joinable()) {
      while (!ndtest::WaitUntil([&] { return m_bClosed.load(); }, 100)) clock.Advance(kCancelBound);
      m_Closing.join();
    }
    addressChanges.JoinLateCompletion();
    DetectionTest::TearDown();
  }

  // Waits (bounded, in real time) until the thread sleeps in a pause.
  bool InPause() const {
    return ndtest::WaitUntil([&] { return clock.Blocked() == 1; }, 10000);
  }
  // Waits until the thread pauses with a pending notice, then signals it.
  void ChangeWhilePausing() {
    ASSERT_TRUE(InPause());
    ASSERT_TRUE(ndtest::WaitUntil([] { return addressChanges.Pending(); }, 10000));
    ASSERT_TRUE(addressChanges.Change());
  }
  // A change `quiet` ms after the pause began.
  void ChangeAfter(win32::DWORD quiet) {
    ASSERT_TRUE(InPause());
    clock.Advance(quiet);
    ChangeWhilePausing();
  }
  // The notice is held: the thread waits `hold` ms before the pass, as its
  // `pauses`-th timed wait.
  void ExpectHeld(size_t pauses, win32::DWORD hold) {
    ASSERT_TRUE(WaitForPauses(pauses));
    ASSERT_EQ(Pauses().back(), hold) << "the hold before the pass";
    ASSERT_TRUE(InPause());
  }
  // A change while the thread pauses, and the pass it starts once the
  // notice has settled; the thread pauses again when it returns.
  void NoticedPass() {
    const int passes = Passes();
    const size_t pauses = Pauses().size();
    ChangeWhilePausing();
    ExpectHeld(pauses + 1, kSettle);
    clock.Advance(kSettle);
    ASSERT_TRUE(WaitForPasses(passes + 1));
    ASSERT_TRUE(WaitForPauses(pauses + 2));
    ASSERT_TRUE(InPause());
  }
  int Sweeps() const { return Messages(pm_GET_INET_SERVER_URLS); }
  int NetReports(const char* state) const {
    return Count(ndtest::TraceText(ndtest::trace::kNetState, state));
  }
  static std::vector<win32::DWORD> Probes() {
    std::lock_guard lock(probeTicks.mutex);
    return probeTicks.ticks;
  }

  // Closes the object on another thread, so that a test sees whether the
  // end waits on the virtual clock.
  void StartClose() {
    m_Closing = std::thread([this] {
      Close();
      m_bCompletedAtEnd = addressChanges.cancelCompleted.load();
      m_bClosed = true;
    });
  }
  bool Closed(int timeoutMs) const {
    return ndtest::WaitUntil([&] { return m_bClosed.load(); }, timeoutMs);
  }

  win32::test::VirtualClock clock{1000};
  // The cancelled request was completed when the close returned.
  std::atomic<bool> m_bCompletedAtEnd{false};

 private:
  std::thread m_Closing;
  std::atomic<bool> m_bClosed{false};
};

// A change starts a pass once its notice has settled, whenever it comes:
// the link goes down during the 10 s pause, and the pass traces it with the
// clock moved only by the settling. It comes back 40 ms into the pause that
// follows (a second: the network is off and the notice armed), and that
// notice too waits the settling alone, however soon after the last pass.
// Under Wine the system's NotifyAddrChange is a stub that pends and never
// signals: the module takes it as armed, so there a network that comes up
// while it is off is seen at the end of that second, up to 1 s late.
TEST_F(AddressChangePause, ANoticeStartsAPassOnceSettledAndADownAndUpAreBothReported) {
  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForMessages(pm_NETWORK_AVAILABLE, 1));
  ASSERT_TRUE(WaitForPauses(1));
  ASSERT_EQ(Pauses().back(), 10000u);

  wininet.Answer(win32::FALSE, 0);
  ChangeAfter(3000);
  ExpectHeld(2, kSettle);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a wrong early pass
  EXPECT_EQ(Passes(), 1) << "the pass came before the notice settled";
  clock.Advance(kSettle);
  ASSERT_TRUE(WaitForTrace(ndtest::TraceText(ndtest::trace::kNetState, "off")));
  ASSERT_TRUE(WaitForPauses(3));
  EXPECT_EQ(Pauses().back(), kPauseOffNoticed) << "the pause of a network that is off";

  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  ChangeAfter(40);
  ExpectHeld(4, kSettle);
  EXPECT_EQ(Passes(), 2);
  clock.Advance(kSettle);
  ASSERT_TRUE(WaitForMessages(pm_NETWORK_AVAILABLE, 2));
  EXPECT_EQ(NetReports("on"), 2);
  EXPECT_EQ(NetReports("off"), 1);
  EXPECT_EQ(Passes(), 3);
}

// A burst of changes (the link goes down, then comes back through a modem as
// well) settles into one pass: the first change ends the pause, the rest come
// while the notice settles, and the pass reports the state as the last
// change left it: the network on with the new flags, never off between.
TEST_F(AddressChangePause, ABurstOfChangesSettlesIntoOnePassThatReportsTheLastState) {
  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForMessages(pm_NETWORK_AVAILABLE, 1));
  ASSERT_TRUE(WaitForPauses(1));
  const int passes = Passes();

  wininet.Answer(win32::FALSE, 0);
  ChangeAfter(500);
  ExpectHeld(2, kSettle);
  clock.Advance(kSettle - 1);
  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN | win32::INTERNET_CONNECTION_MODEM);
  EXPECT_EQ(Passes(), passes);
  clock.Advance(1);
  ASSERT_TRUE(WaitForMessages(pm_NETWORK_AVAILABLE, 2));
  ASSERT_TRUE(InPause());
  EXPECT_EQ(Passes(), passes + 1);
  EXPECT_EQ(NetReports("off"), 0);
  EXPECT_EQ(LastPass(), ndtest::TraceText(ndtest::trace::kPassStates, 1, 1, 0x3u, 0x2u, 0, 0, 0));
}

// The notice of the next change is asked for before the pass reads the
// state: a change while the pass probes ends the pause that follows it, at
// once, and the pass comes once the notice has settled.
TEST_F(AddressChangePause, AChangeDuringTheProbeEndsTheFollowingPause) {
  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  // In the first pass only: the probe reports a change as it reads.
  wininet.onCall = [] {
    wininet.onCall = nullptr;
    addressChanges.Change();
  };
  host.Subscribe(object, 0);
  ExpectHeld(2, kSettle);
  clock.Advance(kSettle);
  ASSERT_TRUE(WaitForPasses(2)) << "the change during the first pass was lost";
  ASSERT_TRUE(InPause());
  EXPECT_EQ(addressChanges.requests, 2);
  EXPECT_EQ(addressChanges.probesAtRequest, 1) << "the second request before the second probe";
}

// Without a notice the pause is the plain one: two events, the full time,
// 100 ms while the network is off.
struct WithoutNoticeCase {
  const char* name;
  bool noFunction;          // NotifyAddrChange missing from "iphlpapi.dll"
  win32::DWORD answer;      // what NotifyAddrChange answers
  int requests;             // requests made over three passes
};

void PrintTo(const WithoutNoticeCase& c, std::ostream* os) { *os << c.name; }

class WithoutNotice : public AddressChangePause,
                      public ::testing::WithParamInterface<WithoutNoticeCase> {};

TEST_P(WithoutNotice, ThePauseRunsItsTime) {
  const WithoutNoticeCase& c = GetParam();
  if (c.noFunction) libraries.SetFunction("iphlpapi.dll", "NotifyAddrChange", nullptr);
  addressChanges.answer = c.answer;
  std::vector<win32::DWORD> waitCounts;
  wininet.Answer(win32::FALSE, 0);
  host.Subscribe(object, 0);

  for (int pass = 1; pass <= 3; ++pass) {
    ASSERT_TRUE(WaitForPasses(pass));
    ASSERT_TRUE(InPause());
    EXPECT_FALSE(addressChanges.Change());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong early end
    EXPECT_EQ(Passes(), pass) << "the pause ended before its time";
    clock.Advance(kPauseOff);
  }
  for (win32::DWORD pause : Pauses()) EXPECT_EQ(pause, kPauseOff);
  EXPECT_EQ(addressChanges.requests, c.requests) << "asked again after a refusal for good, or not after one of the moment";
  EXPECT_EQ(Messages(pm_NETWORK_AVAILABLE), 0);
}

const WithoutNoticeCase kWithoutNoticeCases[] = {
    {"NoFunction", true, win32::ERROR_IO_PENDING, 0},
    {"RequestRefused", false, win32::ERROR_NOT_SUPPORTED, 1},
    {"AnsweredAtOnce", false, win32::ERROR_SUCCESS, 1},
    // Refusals of the moment (no memory; no subscription, descriptor or
    // thread for it): each pass asks again.
    {"NoMemoryForNow", false, win32::ERROR_NOT_ENOUGH_MEMORY, 3},
    {"NoSubscriptionForNow", false, win32::ERROR_GEN_FAILURE, 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, WithoutNotice, ::testing::ValuesIn(kWithoutNoticeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A notice every 10 ms, whenever the thread has one pending, until 21
// passes ran: no more than ten of them start within any second, and the
// notices did start them (the clock is far from the end of the 10 s pause).
// The test sleeps between its steps only so that the thread keeps up with
// the clock; how far it keeps up changes the number of steps, not what is
// checked.
TEST_F(AddressChangePause, AStormOfNoticesStartsNoMoreThanTenPassesASecond) {
  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  wininet.onCall = &RecordProbeTick;
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForPauses(1));
  ASSERT_EQ(Pauses().front(), 10000u);
  for (int step = 0; Probes().size() < 2 * kPassesPerWindow + 1; ++step) {
    ASSERT_LT(step, 600) << "the notices started too few passes";
    ASSERT_TRUE(InPause());
    addressChanges.Change();  // none pending while a notice is held
    clock.Advance(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  const std::vector<win32::DWORD> ticks = Probes();
  for (size_t i = kPassesPerWindow; i < ticks.size(); ++i) {
    EXPECT_GE(ticks[i] - ticks[i - kPassesPerWindow], kWindow)
        << "passes " << i - kPassesPerWindow + 1 << " to " << i + 1;
  }
  EXPECT_LT(ticks.back() - ticks.front(), 5000u);
}

// Ten passes within a second, the first of them the subscription's: a notice
// then waits until that first pass is a second old, and no longer.
TEST_F(AddressChangePause, TheEleventhPassInASecondWaitsForTheOldestToBeASecondOld) {
  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  wininet.onCall = &RecordProbeTick;
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForPauses(1));
  for (size_t pass = 2; pass <= kPassesPerWindow; ++pass) NoticedPass();
  const std::vector<win32::DWORD> ticks = Probes();
  ASSERT_EQ(ticks.size(), kPassesPerWindow);
  const win32::DWORD rest = kWindow - (win32::GetTickCount() - ticks.front());

  ChangeWhilePausing();
  ExpectHeld(2 * kPassesPerWindow, rest);
  clock.Advance(rest - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a wrong early pass
  EXPECT_EQ(Passes(), static_cast<int>(kPassesPerWindow));
  clock.Advance(1);
  ASSERT_TRUE(WaitForPasses(kPassesPerWindow + 1));
  EXPECT_EQ(Probes().back() - ticks.front(), kWindow);
}

// A notice 40 ms after the pass, held while it settles; the thread sleeps in
// that wait when the helper returns.
class NoticeSettling : public AddressChangePause {
 protected:
  void HoldANotice() {
    wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
    host.Subscribe(object, 0);
    ASSERT_TRUE(WaitForMessages(pm_NETWORK_AVAILABLE, 1));
    ASSERT_TRUE(WaitForPauses(1));
    ChangeAfter(40);
    ExpectHeld(2, kSettle);
    m_nPassesHeld = Passes();
  }
  int m_nPassesHeld = 0;
};

// A change while the notice settles is not lost: the pass that follows
// reads the state as the change left it.
TEST_F(NoticeSettling, ThePassAfterTheSettlingReadsTheCurrentState) {
  HoldANotice();
  wininet.Answer(win32::FALSE, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong early end
  EXPECT_EQ(Passes(), m_nPassesHeld) << "the pass came before the notice settled";
  clock.Advance(kSettle);
  ASSERT_TRUE(WaitForTrace(ndtest::TraceText(ndtest::trace::kNetState, "off")));
  EXPECT_EQ(Passes(), m_nPassesHeld + 1);
}

TEST_F(NoticeSettling, ARefreshStartsThePassAtOnce) {
  HoldANotice();
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForMessages(pm_NETWORK_AVAILABLE, 2)) << "the refresh waited for the settling";
  EXPECT_EQ(Passes(), m_nPassesHeld + 1);
}

TEST_F(NoticeSettling, FinishEndsTheThreadAtOnce) {
  HoldANotice();
  StartClose();
  ASSERT_TRUE(Closed(10000)) << "the end waited for the settling";
  EXPECT_EQ(Passes(), m_nPassesHeld);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kThreadFinished)), 1);
}

// ---- The Internet decision of passes that notices start ---------------------

// An Internet subscriber with the network and the Internet on (no server
// listed: the sweep answers on), pausing 10 s after the one sweep so far.
class KeptDecision : public AddressChangePause {
 protected:
  void SetUp() override {
    AddressChangePause::SetUp();
    wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
    host.Subscribe(object, 1);
    ASSERT_TRUE(WaitForMessages(pm_INTERNET_AVAILABLE, 1));
    ASSERT_TRUE(WaitForPauses(1));
    ASSERT_TRUE(InPause());
    ASSERT_EQ(Sweeps(), 1);
  }
};

// What ends the pause, how long after the sweep, and whether the pass after
// it sweeps.
enum class PassStart { kNotice, kRefresh, kPauseRunsOut };

struct DecisionCase {
  const char* name;
  win32::DWORD quiet;  // ms from the sweep to the change, refresh or end
  bool newFlags;       // the connection flags change meanwhile
  PassStart start;
  int sweeps;  // after the pass
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class NoticedDecision : public KeptDecision,
                        public ::testing::WithParamInterface<DecisionCase> {};

// A notice that finds the network as it was keeps the decision of a sweep
// less than a second old; any other pass sweeps as it always does.
TEST_P(NoticedDecision, SweepsUnlessANoticeFindsTheNetworkAsItWasWithinASecond) {
  const DecisionCase& c = GetParam();
  if (c.newFlags) wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN | win32::INTERNET_RAS_INSTALLED);
  switch (c.start) {
    case PassStart::kNotice:
      clock.Advance(c.quiet);
      NoticedPass();
      break;
    case PassStart::kRefresh:
      clock.Advance(c.quiet);
      host.Subscribe(object, 1);
      break;
    case PassStart::kPauseRunsOut:
      clock.Advance(10000);
      break;
  }
  ASSERT_TRUE(WaitForPasses(2));
  ASSERT_TRUE(InPause());
  EXPECT_EQ(Sweeps(), c.sweeps);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kInternetState, "off")), 0);
}

// The sweep ended at the tick the pass began; the notice's pass comes
// kSettle after the notice.
const DecisionCase kDecisionCases[] = {
    {"NoticeWithinASecond", kWindow - kSettle - 1, false, PassStart::kNotice, 1},
    {"NoticeASecondAfter", kWindow - kSettle, false, PassStart::kNotice, 2},
    {"NoticeWithNewFlags", 0, true, PassStart::kNotice, 2},
    {"RefreshWithinASecond", 0, false, PassStart::kRefresh, 2},
    {"PauseRunsOut", 10000, false, PassStart::kPauseRunsOut, 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, NoticedDecision, ::testing::ValuesIn(kDecisionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Links that come and go every 300 ms without changing the network: the
// passes they start keep the decision until the sweep is a second old, then
// one sweeps, and the second counts from that sweep, not from the last pass.
TEST_F(KeptDecision, ChurnSweepsOnceTheLastSweepIsASecondOld) {
  std::vector<int> sweeps;
  for (int notice = 1; notice <= 7; ++notice) {
    clock.Advance(300 - kSettle);
    NoticedPass();
    sweeps.push_back(Sweeps());
  }
  // At 300, 600, 900, 1200 (a sweep), 1500, 1800, 2100 (1.2 and 0.9 s after it)...
  EXPECT_EQ(sweeps, (std::vector<int>{1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(Messages(pm_INTERNET_AVAILABLE), 1);
}

// The thread ends its pending request as it finishes, and leaves no handle.
TEST_F(AddressChangePause, TheEndingThreadCancelsItsRequest) {
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForPauses(1));
  ASSERT_TRUE(ndtest::WaitUntil([] { return addressChanges.Pending(); }, 10000));
  Close();
  EXPECT_FALSE(addressChanges.Pending());
  EXPECT_EQ(addressChanges.cancels, 1);
  EXPECT_EQ(win32::test::OpenHandleCount(), 0);
  EXPECT_EQ(win32::test::LibraryRefCount("iphlpapi.dll"), 0);
}

// The end of the thread and the completion of its cancelled request: the
// Detector, whose memory the system writes the completion into, is not
// freed before a cancel that took effect has completed, with the clock
// standing still; a cancel that answered FALSE is not waited for.
struct CancelCase {
  const char* name;
  Cancelling cancelling;
  bool completes;       // the request completes before the end returns
  bool waitsForBound;   // the end returns only once the clock passed the bound
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelledRequest : public AddressChangePause,
                         public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledRequest, TheEndWaitsForTheCompletionOfACancelThatTookEffect) {
  const CancelCase& c = GetParam();
  addressChanges.cancelling = c.cancelling;
  host.Subscribe(object, 0);
  ASSERT_TRUE(InPause());
  ASSERT_TRUE(ndtest::WaitUntil([] { return addressChanges.Pending(); }, 10000));

  StartClose();
  if (c.waitsForBound) {
    ASSERT_TRUE(ndtest::WaitUntil([] { return addressChanges.cancels == 1; }, 10000));
    ASSERT_TRUE(InPause()) << "the wait for the completion";
    EXPECT_FALSE(Closed(100)) << "the end did not wait for the completion";
    clock.Advance(kCancelBound);
  }
  ASSERT_TRUE(Closed(10000)) << "the end waited for a completion that does not come";
  EXPECT_EQ(m_bCompletedAtEnd.load(), c.completes);
  EXPECT_EQ(addressChanges.cancels, 1);
}

const CancelCase kCancelCases[] = {
    {"CompletesAtOnce", Cancelling::kCompletesAtOnce, true, false},
    {"CompletesLater", Cancelling::kCompletesLater, true, false},
    {"AnswersFalse", Cancelling::kAnswersFalse, false, false},
    {"NeverCompletes", Cancelling::kNeverCompletes, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, CancelledRequest, ::testing::ValuesIn(kCancelCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

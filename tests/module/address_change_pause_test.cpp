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

using hostapi::pm_NETWORK_AVAILABLE;
using ndtest::fake::addressChanges;
using ndtest::fake::wininet;
using win32::INTERNET_CONNECTION_LAN;
using Cancelling = ndtest::fake::AddressChangeSource::Cancelling;

// The least time the module leaves from the end of a pass to a pass that a
// notice starts.
constexpr win32::DWORD kSpacing = 100;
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
  // The notice is held: the thread waits out the rest of the spacing, as
  // its `pauses`-th timed wait, with `remaining` ms to go.
  void ExpectHeld(size_t pauses, win32::DWORD remaining) {
    ASSERT_TRUE(WaitForPauses(pauses));
    ASSERT_EQ(Pauses().back(), remaining) << "the rest of the spacing";
    ASSERT_TRUE(InPause());
  }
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

// A change after a quiet of at least the spacing starts a pass at once: the
// link goes down during the 10 s pause and the pass traces it with the clock
// standing still. It comes back 40 ms into the 100 ms pause that follows:
// that notice waits out the rest of the spacing, which ends with the pause
// itself, and the pass after it sends the message again.
TEST_F(AddressChangePause, AChangeAfterAQuietStartsAPassAtOnceAndADownAndUpAreBothReported) {
  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForMessages(pm_NETWORK_AVAILABLE, 1));
  ASSERT_TRUE(WaitForPauses(1));
  ASSERT_EQ(Pauses().back(), 10000u);

  wininet.Answer(win32::FALSE, 0);
  ChangeAfter(kSpacing);
  ASSERT_TRUE(WaitForTrace(ndtest::TraceText(ndtest::trace::kNetState, "off")));
  ASSERT_TRUE(WaitForPauses(2));
  EXPECT_EQ(Pauses().back(), 100u) << "the pause of a network that is off";

  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  ChangeAfter(40);
  ExpectHeld(3, 60);
  EXPECT_EQ(Passes(), 2);
  clock.Advance(60);
  ASSERT_TRUE(WaitForMessages(pm_NETWORK_AVAILABLE, 2));
  EXPECT_EQ(NetReports("on"), 2);
  EXPECT_EQ(NetReports("off"), 1);
  EXPECT_EQ(Passes(), 3);
}

// Changes that come before the pass can run (the link goes down, then comes
// back through a modem as well) are one notice and one pass, which reports
// the state as the last change left it: the network on with the new flags.
TEST_F(AddressChangePause, ABurstOfChangesIsOnePassThatReportsTheLastState) {
  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForMessages(pm_NETWORK_AVAILABLE, 1));
  ASSERT_TRUE(WaitForPauses(1));
  const int passes = Passes();

  wininet.Answer(win32::FALSE, 0);
  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN | win32::INTERNET_CONNECTION_MODEM);
  ChangeAfter(kSpacing);
  ASSERT_TRUE(WaitForMessages(pm_NETWORK_AVAILABLE, 2));
  ASSERT_TRUE(InPause());
  EXPECT_EQ(Passes(), passes + 1);
  EXPECT_EQ(NetReports("off"), 0);
  EXPECT_EQ(LastPass(), ndtest::TraceText(ndtest::trace::kPassStates, 1, 1, 0x3u, 0x2u, 0, 0, 0));
}

// The notice of the next change is asked for before the pass reads the
// state: a change while the pass probes ends the pause that follows it, at
// once, and the pass comes once the spacing has passed.
TEST_F(AddressChangePause, AChangeDuringTheProbeEndsTheFollowingPause) {
  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  // In the first pass only: the probe reports a change as it reads.
  wininet.onCall = [] {
    wininet.onCall = nullptr;
    addressChanges.Change();
  };
  host.Subscribe(object, 0);
  ExpectHeld(2, kSpacing);
  clock.Advance(kSpacing);
  ASSERT_TRUE(WaitForPasses(2)) << "the change during the first pass was lost";
  ASSERT_TRUE(InPause());
  EXPECT_EQ(addressChanges.requests, 2);
  EXPECT_EQ(addressChanges.probesAtRequest, 1) << "the second request before the second probe";
}

// Without a notice the pause is the plain one: two events, the full time.
struct WithoutNoticeCase {
  const char* name;
  bool noFunction;          // NotifyAddrChange missing from "iphlpapi.dll"
  win32::DWORD answer;      // what NotifyAddrChange answers
  int requests;             // requests made over several passes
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
    clock.Advance(100);
  }
  EXPECT_EQ(addressChanges.requests, c.requests) << "a refused request is not made again";
  EXPECT_EQ(Messages(pm_NETWORK_AVAILABLE), 0);
}

const WithoutNoticeCase kWithoutNoticeCases[] = {
    {"NoFunction", true, win32::ERROR_IO_PENDING, 0},
    {"RequestRefused", false, win32::ERROR_NOT_SUPPORTED, 1},
    {"AnsweredAtOnce", false, win32::ERROR_SUCCESS, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, WithoutNotice, ::testing::ValuesIn(kWithoutNoticeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A notice every 10 ms, whenever the thread has one pending, until six
// passes ran: they come no closer than the spacing, and the notices did
// start them, within 3 s of a 10 s pause. The test sleeps between its steps
// only so that the thread keeps up with the clock; how far it keeps up
// changes the number of steps, not what is checked.
TEST_F(AddressChangePause, AStormOfNoticesGivesPassesNoCloserThanTheSpacing) {
  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  wininet.onCall = &RecordProbeTick;
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForPauses(1));
  ASSERT_EQ(Pauses().front(), 10000u);
  for (int step = 0; Probes().size() < 6; ++step) {
    ASSERT_LT(step, 300) << "the notices started too few passes";
    ASSERT_TRUE(InPause());
    addressChanges.Change();  // none pending while the spacing runs
    clock.Advance(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  const std::vector<win32::DWORD> ticks = Probes();
  for (size_t i = 1; i < ticks.size(); ++i) {
    EXPECT_GE(ticks[i] - ticks[i - 1], kSpacing) << "passes " << i << " and " << i + 1;
  }
}

// A notice 40 ms after the pass, held for the remaining 60 ms; the thread
// sleeps in that wait when the helper returns.
class NoticeInTheSpacing : public AddressChangePause {
 protected:
  void HoldANotice() {
    wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
    host.Subscribe(object, 0);
    ASSERT_TRUE(WaitForMessages(pm_NETWORK_AVAILABLE, 1));
    ASSERT_TRUE(WaitForPauses(1));
    ChangeAfter(40);
    ExpectHeld(2, 60);
    m_nPassesHeld = Passes();
  }
  int m_nPassesHeld = 0;
};

// A change during the spacing is not lost: the pass that ends it reads the
// state as the change left it.
TEST_F(NoticeInTheSpacing, ThePassAfterTheSpacingReadsTheCurrentState) {
  HoldANotice();
  wininet.Answer(win32::FALSE, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong early end
  EXPECT_EQ(Passes(), m_nPassesHeld) << "the pass came before the spacing had passed";
  clock.Advance(60);
  ASSERT_TRUE(WaitForTrace(ndtest::TraceText(ndtest::trace::kNetState, "off")));
  EXPECT_EQ(Passes(), m_nPassesHeld + 1);
}

TEST_F(NoticeInTheSpacing, ARefreshStartsThePassAtOnce) {
  HoldANotice();
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForMessages(pm_NETWORK_AVAILABLE, 2)) << "the refresh waited for the spacing";
  EXPECT_EQ(Passes(), m_nPassesHeld + 1);
}

TEST_F(NoticeInTheSpacing, FinishEndsTheThreadAtOnce) {
  HoldANotice();
  StartClose();
  ASSERT_TRUE(Closed(10000)) << "the end waited for the spacing";
  EXPECT_EQ(Passes(), m_nPassesHeld);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kThreadFinished)), 1);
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

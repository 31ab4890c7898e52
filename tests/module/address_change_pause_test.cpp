// DetectionThread's pause ended by the system's notice of an address or link
// change (a fake NotifyAddrChange whose event the test signals). The clock is
// virtual and never moves in these tests, so a pass that follows the first
// one was started by the notice, not by the end of a pause.
#include <chrono>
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

class AddressChangePause : public ndtest::DetectionTest {
 protected:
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
  int NetReports(const char* state) const {
    return Count(ndtest::TraceText(ndtest::trace::kNetState, state));
  }

  win32::test::VirtualClock clock{1000};
};

// A link that goes down during the 10 s pause and comes back during the
// 100 ms pause after it: each change starts a pass at once, so the down is
// traced and the up sends the message again, with the clock standing still.
TEST_F(AddressChangePause, EachChangeStartsAPassAndADownAndUpAreBothReported) {
  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForMessages(pm_NETWORK_AVAILABLE, 1));
  ASSERT_TRUE(WaitForPauses(1));
  ASSERT_EQ(Pauses().back(), 10000u);

  wininet.Answer(win32::FALSE, 0);
  ChangeWhilePausing();
  ASSERT_TRUE(WaitForTrace(ndtest::TraceText(ndtest::trace::kNetState, "off")));
  ASSERT_TRUE(WaitForPauses(2));
  EXPECT_EQ(Pauses().back(), 100u) << "the pause of a network that is off";

  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  ChangeWhilePausing();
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
  ChangeWhilePausing();
  ASSERT_TRUE(WaitForMessages(pm_NETWORK_AVAILABLE, 2));
  ASSERT_TRUE(InPause());
  EXPECT_EQ(Passes(), passes + 1);
  EXPECT_EQ(NetReports("off"), 0);
  EXPECT_EQ(LastPass(), ndtest::TraceText(ndtest::trace::kPassStates, 1, 1, 0x3u, 0x2u, 0, 0, 0));
}

// The notice of the next change is asked for before the pass reads the
// state: a change while the pass probes ends the pause that follows it.
TEST_F(AddressChangePause, AChangeDuringTheProbeEndsTheFollowingPause) {
  wininet.Answer(win32::TRUE, INTERNET_CONNECTION_LAN);
  // In the first pass only: the probe reports a change as it reads.
  wininet.onCall = [] {
    wininet.onCall = nullptr;
    addressChanges.Change();
  };
  host.Subscribe(object, 0);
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

}  // namespace

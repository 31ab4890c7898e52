// The NetDetect object and its Detector, driven through the host stand-in.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/errors.h>
#include <win32/test_seams.h>

#include "support/module_fixture.h"
#include "support/trace_text.h"

namespace {

// Drives one detection object through the host's calls and judges it mainly by the trace lines and
// handle counts it leaves. The object keeps two subscriber counts, network (argument 0) and
// Internet (non-zero), and detection stops when an unsubscription leaves both at exactly zero.
// Whichever of Subscribe and IsInetAvailable comes first initialises the Detector; Subscribe also
// starts its thread, which parks on a stop, resumes on a restart and ends at the close.
class NetDetectObject : public ndtest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // No connection source: passes find StateUnknown and pause 100 ms, so the
    // tests do not depend on this machine's links.
    libraries.Remove("wininet.dll");
    libraries.Remove("sensapi.dll");
    LoadModule();
  }
};

TEST_F(NetDetectObject, ReservedMethodAlwaysAnswers0x80000043) {
  void* object = NewObject();
  EXPECT_EQ(host.ReservedMethod(object), hostapi::errRESERVED_METHOD);
  // Subscribing initialises the Detector and starts its thread, so the second check covers an
  // object at work and the first an idle one.
  host.Subscribe(object, 1);
  EXPECT_EQ(host.ReservedMethod(object), hostapi::errRESERVED_METHOD);
  host.CloseObject(object);
}

TEST_F(NetDetectObject, InitWithoutIphlpapiStillCreatesTheDetector) {
  // The module is already loaded here but no object exists yet, so what this removal defeats is a
  // lookup made at creation or later.
  libraries.Remove("iphlpapi.dll");
  ndhost::CreatedObject created = host.CreateObject();
  ASSERT_NE(created.object, nullptr);
  EXPECT_EQ(created.initCode, 0);
  hostapi::tDWORD time = 0xDEAD;
  EXPECT_EQ(host.GetLastIpAddrChange(created.object, &time), hostapi::errNOT_SUPPORTED);
  EXPECT_EQ(host.Subscribe(created.object, 0), 0);  // a Detector answers, not 0x800000C7
  host.CloseObject(created.object);
}

TEST_F(NetDetectObject, FailingLockCreationIsTheInitCodeAndTheDetectorExists) {
  // The child object refused here is the lock. Its error is handed on as initCode while the object
  // pointer is still valid, so a non-zero initCode does not mean that there is nothing to close.
  host.FailCreateChildObject(hostapi::errNO_ROOM);
  ndhost::CreatedObject created = host.CreateObject();
  ASSERT_NE(created.object, nullptr);
  EXPECT_EQ(created.initCode, hostapi::errNO_ROOM);
  EXPECT_EQ(host.Subscribe(created.object, 0), 0);
  EXPECT_EQ(host.Unsubscribe(created.object, 0), 0);
  host.CloseObject(created.object);
}

TEST_F(NetDetectObject, AnObjectThatNeverSubscribesLoadsNothingAndStartsNothing) {
  void* object = NewObject();
  // Event handles, the Windows Sockets reference and the RAS library are taken after creation,
  // when a call first needs them.
  EXPECT_EQ(win32::test::OpenHandleCount(), 0);
  EXPECT_EQ(win32::test::WsaRefCount(), 0);
  EXPECT_EQ(win32::test::LibraryRefCount("rasapi32.dll"), 0);
  host.CloseObject(object);
  // Never initialised: closing it traces nothing.
  EXPECT_TRUE(Texts().empty());
}

TEST_F(NetDetectObject, SubscribeWithAnyNonZeroValueIsForInternetEvents) {
  void* object = NewObject();
  // Subscribing with 2 and not 1 shows that the argument is tested for non-zero and not compared
  // with one value.
  EXPECT_EQ(host.Subscribe(object, 2), 0);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kNewSubscriber, "Internet")), 1);
  EXPECT_EQ(host.Unsubscribe(object, 2), 0);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kUnsubscribe, "Internet")), 1);
  // The Internet count went 0, 1, 0 and the network count stayed 0, so this one unsubscription is
  // enough for a stop.
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kStoppingDetection)), 1);
  host.CloseObject(object);
}

TEST_F(NetDetectObject, IsInetAvailableInitialisesOnceAndStartsNoThread) {
  void* object = NewObject();
  EXPECT_EQ(host.IsInetAvailable(object), hostapi::errINET_NOT_AVAILABLE);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kInitializing)), 1);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kCallToIsInetAvailable)), 1);
  EXPECT_EQ(win32::test::WsaRefCount(), 1);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kStartingDetection)), 0);
  // This is the second entry into initialisation; the trace count checked below must stay at 1.
  host.Subscribe(object, 0);
  EXPECT_TRUE(WaitForTrace(ndtest::TraceText(ndtest::trace::kThreadStarted)));
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kInitializing)), 1);
  host.CloseObject(object);
  // Read without waiting: CloseObject must not return before the thread has traced its end.
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kThreadFinished)), 1);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kFinished)), 1);
}

TEST_F(NetDetectObject, StopAndRestartKeepTheSameThread) {
  void* object = NewObject();
  host.Subscribe(object, 0);
  host.Subscribe(object, 0);
  // The network count runs 1, 2, 1 here, and reaches 0 at the next Unsubscribe.
  host.Unsubscribe(object, 0);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kStoppingDetection)), 0) << "one subscriber is left";
  host.Unsubscribe(object, 0);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kStoppingDetection)), 1);
  host.Subscribe(object, 0);
  EXPECT_TRUE(WaitForTrace(ndtest::TraceText(ndtest::trace::kThreadStarted)));
  // A start is traced for each of the three Subscribe calls, including the second, which found
  // detection already running. The thread itself is created once.
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kStartingDetection)), 3);
  host.CloseObject(object);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kThreadStarted)), 1);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kThreadFinished)), 1);
}

TEST_F(NetDetectObject, InternetUnsubscriptionSwitchesOffOnlyInternetDetection) {
  void* object = NewObject();
  host.Subscribe(object, 1);
  host.Subscribe(object, 0);
  // Internet goes back to 0 but network stays at 1, and a stop needs both at zero.
  host.Unsubscribe(object, 1);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kStoppingDetection)), 0);
  // The passes go on for the network, without Internet detection.
  host.traces().Clear();
  // A pass begun before the unsubscription may still trace other states first, so the test waits
  // for this exact line instead of checking the next one.
  ASSERT_TRUE(WaitForTrace(
      ndtest::TraceText(ndtest::trace::kPassStates, 0, 0, 0x0u, 0x0u, 0, 0, 0)));
  host.CloseObject(object);
}

TEST_F(NetDetectObject, CountsGoBelowZeroAndThenNeitherKindStopsDetection) {
  void* object = NewObject();
  host.Unsubscribe(object, 0);  // no matching Subscribe: the count becomes -1
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kInitializing)), 0) << "Unsubscribe does not initialise";
  host.Subscribe(object, 1);
  // Internet goes 1 to 0 while network is -1. The condition is equality with zero, so a negative
  // count blocks the stop just as a positive one does.
  host.Unsubscribe(object, 1);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kStoppingDetection)), 0) << "the network count is -1";
  host.Subscribe(object, 0);  // back to 0 network subscribers
  host.Unsubscribe(object, 0);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kStoppingDetection)), 0) << "the network count is -1 again";
  host.CloseObject(object);
}

TEST_F(NetDetectObject, ClosingWhileStoppedWakesTheParkedThreadWithoutAnotherPass) {
  void* object = NewObject();
  host.Subscribe(object, 0);
  // Without this wait the close could come before the thread ran, and no parked thread would be
  // tested.
  ASSERT_TRUE(WaitForTrace(ndtest::TraceText(ndtest::trace::kThreadStarted)));
  host.Unsubscribe(object, 0);
  // Let the pass in progress and its 100 ms pause end: the thread parks.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  host.traces().Clear();
  host.CloseObject(object);
  std::vector<std::string> texts = Texts();
  std::vector<std::string> expected = {ndtest::TraceText(ndtest::trace::kFinishing), ndtest::TraceText(ndtest::trace::kThreadFinished),
                                       ndtest::TraceText(ndtest::trace::kFinished)};
  // The whole list is compared, so a pass traced after the wake-up would fail the test. The order
  // also matters: the close announces itself, the thread ends, and then the close reports that it
  // is done.
  EXPECT_EQ(texts, expected);
}

TEST_F(NetDetectObject, AFailedThreadCreationIsRetriedAtTheNextStart) {
  void* object = NewObject();
  {
    // Thread creation fails for as long as this object lives, so the inner scope limits the
    // failure to the first Subscribe.
    win32::test::ThreadCreationFailure failure;
    EXPECT_EQ(host.Subscribe(object, 0), 0);  // the subscription still counts
  }
  EXPECT_EQ(win32::test::OpenHandleCount(), 4) << "only the four events";
  host.Unsubscribe(object, 1);  // the Internet count goes to -1: no stop
  // Network goes from 1 to 2, so the retry does not depend on being the first subscriber.
  EXPECT_EQ(host.Subscribe(object, 0), 0);
  EXPECT_TRUE(WaitForTrace(ndtest::TraceText(ndtest::trace::kThreadStarted)));
  host.CloseObject(object);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kThreadStarted)), 1);
}

TEST_F(NetDetectObject, FirstIsInetAvailableAndFirstSubscribeRaceSafely) {
  for (int round = 0; round < 20; ++round) {
    void* object = NewObject();
    // Both threads spin on this flag, so that their first calls overlap as closely as possible.
    std::atomic<bool> go{false};
    std::thread checker([&] {
      while (!go) std::this_thread::yield();
      host.IsInetAvailable(object);
    });
    std::thread subscriber([&] {
      while (!go) std::this_thread::yield();
      host.Subscribe(object, 1);
    });
    go = true;
    checker.join();
    subscriber.join();
    // Closing first ends the detection thread, so the traces no longer change while they are
    // counted and searched.
    host.CloseObject(object);
    EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kInitializing)), 1) << "round " << round;
    EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kInitializationDone)), 1) << "round " << round;
    // Neither caller went on before the libraries and events existed.
    std::vector<std::string> texts = Texts();
    // Gives a position in the copied list. Each caller's line is compared with the end of
    // initialisation and not with the other caller's, because either may win the race.
    auto at = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text); };
    EXPECT_LT(at(ndtest::TraceText(ndtest::trace::kInitializationDone)), at(ndtest::TraceText(ndtest::trace::kCallToIsInetAvailable)));
    EXPECT_LT(at(ndtest::TraceText(ndtest::trace::kInitializationDone)), at(ndtest::TraceText(ndtest::trace::kNewSubscriber, "Internet")));
    // The counts of 1 above are per round, so the next round needs an empty list.
    host.traces().Clear();
  }
}

}  // namespace

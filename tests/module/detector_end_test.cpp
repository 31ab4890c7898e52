// How a Detector ends when the usual way is closed to it: a wait of its
// thread that fails, events that could not be made, and a subscriber that
// closes the object from a message handler, on the thread itself. Each ends
// with the object closed, every thread ended and nothing left open.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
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

using ndtest::fake::wininet;

constexpr int kBoundMs = 10000;
const std::string kFinished = ndtest::TraceText(ndtest::trace::kThreadFinished);

class DetectorEnd : public ndtest::DetectionTest {
 protected:
  // Runs fn on a thread of its own and answers whether it returned within
  // kBoundMs; a call that hangs is left behind and fails the test.
  static bool ReturnsInTime(std::function<void()> fn) {
    std::packaged_task<void()> task(std::move(fn));
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    if (done.wait_for(std::chrono::milliseconds(kBoundMs)) != std::future_status::ready) {
      thread.detach();
      return false;
    }
    thread.join();
    return true;
  }

  // The first trace that begins with `prefix`, and its level (0: none).
  hostapi::tDWORD LevelOfPrefix(const std::string& prefix) const {
    for (const ndhost::TraceRecord& r : const_cast<ndhost::Host&>(host).traces().Records()) {
      if (r.text.rfind(prefix, 0) == 0) return r.level;
    }
    return 0;
  }

  void CloseFromOwnHandlerThen(const std::function<void(void* other)>& next);
  void HandlersCloseTheNextInARing(size_t count);
};

// The pause waits for (finish, refresh, address change) with a time-out; the
// refresh event is closed under the first one, as a stray CloseHandle of the
// process would.
std::atomic<bool> g_closeAtPause{false};
void CloseRefreshAtFirstPause(win32::DWORD count, const win32::HANDLE* handles,
                              win32::DWORD milliseconds) {
  if (count >= 2 && milliseconds != win32::INFINITE && g_closeAtPause.exchange(false)) {
    win32::CloseHandle(handles[1]);
  }
}

TEST_F(DetectorEnd, AFailedPauseFinishesTheThreadWithAnErrorTraceInsteadOfSpinning) {
  g_closeAtPause = true;
  win32::test::WaitObserverScope closeAtPause(&CloseRefreshAtFirstPause);
  host.Subscribe(object, 0);
  ASSERT_TRUE(WaitForTrace(kFinished, 1, kBoundMs)) << "the thread goes on without pausing";
  EXPECT_EQ(Passes(), 1);
  EXPECT_EQ(LevelOfPrefix(ndtest::TraceHead(ndtest::trace::kThreadWaitFailed)), 300u);
  EXPECT_TRUE(ReturnsInTime([this] { Close(); }));
}

TEST_F(DetectorEnd, WithoutItsEventsDetectionStartsNoThreadAndCloseReturns) {
  {
    win32::test::EventCreationFailure failure;
    EXPECT_EQ(host.Subscribe(object, 1), 0) << "the subscription itself still counts";
  }
  EXPECT_EQ(LevelOfPrefix(ndtest::TraceHead(ndtest::trace::kEventsNotCreated)), 300u);
  EXPECT_EQ(host.IsInetAvailable(object), hostapi::errINET_NOT_AVAILABLE);
  EXPECT_TRUE(ReturnsInTime([this] { Close(); })) << "ObjectClose waits for a thread that cannot end";
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kThreadStarted)), 0);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kFinished)), 1);
}

// The handler runs on DetectionThread, inside the pass that reports the
// network. The close returns at once; the thread ends that pass without
// another message, and the module's unload waits for it and releases the
// Detector.
TEST_F(DetectorEnd, ASubscriberClosingTheObjectFromItsHandlerIsNotWaitedForByTheThread) {
  wininet.Answer(win32::TRUE, win32::INTERNET_CONNECTION_LAN);
  std::promise<hostapi::tERROR> closed;
  std::atomic<bool> once{false};
  const auto handler = host.messages().Add([&](const ndhost::Message& message) {
    if (message.msgId == hostapi::pm_NETWORK_AVAILABLE && !once.exchange(true)) {
      closed.set_value(host.CloseObject(object));
    }
    return hostapi::tERROR(0);
  });
  host.Subscribe(object, 1);
  std::future<hostapi::tERROR> close = closed.get_future();
  ASSERT_EQ(close.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready)
      << "the close waits for the thread it runs on";
  EXPECT_EQ(close.get(), 0);
  object = nullptr;  // closed

  EXPECT_TRUE(WaitForTrace(kFinished, 1, kBoundMs));
  EXPECT_EQ(Messages(hostapi::pm_INTERNET_AVAILABLE), 0) << "sent for an object that is gone";
  EXPECT_TRUE(ReturnsInTime([this] { host.Unload(); }));
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kFinished)), 1);
  EXPECT_EQ(win32::test::OpenHandleCount(), 0);
  EXPECT_EQ(win32::test::WsaRefCount(), 0);
  host.messages().Remove(handler);
  // The thread's last traces, after the close, name the module's root.
  for (const ndhost::TraceRecord& record : host.traces().Records()) {
    EXPECT_NE(record.object, nullptr) << record.text;
    if (record.text == ndtest::TraceText(ndtest::trace::kFinished)) {
      EXPECT_EQ(record.object, static_cast<const void*>(host.root())) << record.text;
    }
  }
}

// A's handler closes A, then does `next` on A's own thread (closes B, or
// delivers the unload reason). Neither may wait for A's thread, the one they
// run on: A is left for the close or unload that comes from elsewhere.
void DetectorEnd::CloseFromOwnHandlerThen(const std::function<void(void* other)>& next) {
  wininet.Answer(win32::TRUE, win32::INTERNET_CONNECTION_LAN);
  void* const a = object;
  void* const b = NewObject();
  std::promise<void> done;
  std::atomic<bool> once{false};
  const auto handler = host.messages().Add([&](const ndhost::Message& message) {
    if (message.object == a && message.msgId == hostapi::pm_NETWORK_AVAILABLE &&
        !once.exchange(true)) {
      EXPECT_EQ(host.CloseObject(a), 0);
      next(b);
      done.set_value();
    }
    return hostapi::tERROR(0);
  });
  host.Subscribe(b, 0);
  host.Subscribe(a, 0);
  std::future<void> returned = done.get_future();
  if (returned.wait_for(std::chrono::milliseconds(kBoundMs)) != std::future_status::ready) {
    // The host is stuck on A's thread: nothing can end this process cleanly.
    std::fprintf(stderr, "FAILED: a call on A's thread waits for A's thread\n");
    std::_Exit(1);
  }
  object = nullptr;  // closed
  EXPECT_TRUE(ReturnsInTime([this] { host.Unload(); })) << "the unload after it hangs";
  // Every thread ended and both Detectors deleted.
  EXPECT_EQ(win32::test::OpenHandleCount(), 0);
  EXPECT_EQ(win32::test::WsaRefCount(), 0);
  host.messages().Remove(handler);
}

TEST_F(DetectorEnd, AHandlerThatClosesItsOwnObjectAndThenAnotherDoesNotWaitForItsOwnThread) {
  CloseFromOwnHandlerThen([this](void* b) { EXPECT_EQ(host.CloseObject(b), 0); });
}

TEST_F(DetectorEnd, AHandlerThatClosesItsOwnObjectAndThenUnloadsDoesNotWaitForItsOwnThread) {
  // The unload reason alone: the host cannot release the module's file from
  // a thread that runs in it. B is closed by the host's unload that follows.
  CloseFromOwnHandlerThen([this](void*) { host.CallEntry(hostapi::kReasonUnload); });
}

// Each of `count` objects' handlers closes the next object of the ring, all
// inside the pass that reports the network, so that each close is called
// while the closed object's thread is in its handler: with two objects each
// close waits for the other's thread, with three through a chain of two
// waits. No close waits for a thread that waits for it; no object is named
// once its close has returned; the unload ends every thread.
void DetectorEnd::HandlersCloseTheNextInARing(size_t count) {
  wininet.Answer(win32::TRUE, win32::INTERNET_CONNECTION_LAN);
  std::vector<void*> ring{object};
  while (ring.size() < count) ring.push_back(NewObject());
  std::atomic<size_t> inHandler{0};
  std::atomic<size_t> closed{0};
  std::promise<void> allClosed;
  std::mutex closesMutex;
  std::map<const void*, size_t> tracesAtClose;  // the object's first trace after its close
  const auto handler = host.messages().Add([&](const ndhost::Message& message) {
    if (message.msgId != hostapi::pm_NETWORK_AVAILABLE) return hostapi::tERROR(0);
    if (++inHandler > count) return hostapi::tERROR(0);  // each handler closes once
    while (inHandler.load() < count) std::this_thread::yield();  // every thread in its handler
    const size_t at = std::find(ring.begin(), ring.end(), message.object) - ring.begin();
    void* const next = ring[(at + 1) % count];
    EXPECT_EQ(host.CloseObject(next), 0);
    {
      const std::lock_guard lock(closesMutex);
      tracesAtClose[next] = host.traces().Records().size();
    }
    if (++closed == count) allClosed.set_value();
    return hostapi::tERROR(0);
  });
  for (void* each : ring) host.Subscribe(each, 0);
  if (allClosed.get_future().wait_for(std::chrono::milliseconds(kBoundMs)) !=
      std::future_status::ready) {
    // The detection threads are stuck: nothing can end this process cleanly.
    std::fprintf(stderr, "FAILED: the closes wait for each other\n");
    std::_Exit(1);
  }
  object = nullptr;  // closed
  EXPECT_TRUE(ReturnsInTime([this] { host.Unload(); })) << "the unload after it hangs";
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kFinished)), static_cast<int>(count));
  EXPECT_EQ(win32::test::OpenHandleCount(), 0);
  EXPECT_EQ(win32::test::WsaRefCount(), 0);
  host.messages().Remove(handler);
  const std::vector<ndhost::TraceRecord> records = host.traces().Records();
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_NE(records[i].object, nullptr) << records[i].text;
    for (const auto& [closedObject, firstAfter] : tracesAtClose) {
      if (i < firstAfter) continue;
      EXPECT_NE(records[i].object, closedObject) << "after its close: " << records[i].text;
    }
  }
}

TEST_F(DetectorEnd, HandlersThatCloseEachOthersObjectsBothReturn) { HandlersCloseTheNextInARing(2); }

TEST_F(DetectorEnd, HandlersThatCloseTheNextObjectOfARingOfThreeAllReturn) {
  HandlersCloseTheNextInARing(3);
}

}  // namespace

// The stand-in's address-change watcher thread runs only while a request is
// pending: a cancel that leaves none returns after it ended, a completion of
// the last one ends it by itself, and the next request starts it again.
#include <gtest/gtest.h>

#include "support/deadline.h"
#include "support/netns.h"
#include "support/process_facts.h"
#include "../../platform/src/linux/addr_change.h"

namespace {

using namespace win32;
using win32::detail::CancelIPChangeNotify;
using win32::detail::NotifyAddrChange;

constexpr int kBoundMs = 5000;

struct Request {
  Request() { overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~Request() {
    CancelIPChangeNotify(&overlapped);
    CloseHandle(overlapped.hEvent);
  }
  DWORD Start() { return NotifyAddrChange(&handle, &overlapped); }
  bool Signalled() const { return WaitForSingleObject(overlapped.hEvent, kBoundMs) == WAIT_OBJECT_0; }
  OVERLAPPED overlapped{};
  HANDLE handle = nullptr;
};

TEST(AddrChangeWatcher, RunsOnlyWhileARequestIsPending) {
  NDTEST_SKIP_UNLESS_ROOT();
  ndtest::NetNamespace ns;
  ns.RunInside([&] {
    const int before = ndtest::ThreadCount();
    {
      Request first, second;
      ASSERT_EQ(first.Start(), ERROR_IO_PENDING);
      ASSERT_EQ(second.Start(), ERROR_IO_PENDING);
      EXPECT_EQ(ndtest::ThreadCount(), before + 1) << "one watcher for both";
      EXPECT_TRUE(CancelIPChangeNotify(&first.overlapped));
      EXPECT_EQ(ndtest::ThreadCount(), before + 1) << "one is still pending";
      EXPECT_TRUE(CancelIPChangeNotify(&second.overlapped));
      // The cancel joins the watcher; the kernel lists an ended thread a
      // moment after its join returns (seen under load), hence the bound.
      EXPECT_TRUE(ndtest::WaitUntil([&] { return ndtest::ThreadCount() == before; }, kBoundMs))
          << "none pending: the cancel waits for its end";
    }
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      Request request;
      ASSERT_EQ(request.Start(), ERROR_IO_PENDING);
      EXPECT_EQ(ndtest::ThreadCount(), before + 1);
      ASSERT_TRUE(ns.AddAddress("lo", "10.79.0." + std::to_string(round + 1) + "/32"));
      EXPECT_TRUE(request.Signalled()) << "started again, it still completes";
      EXPECT_TRUE(ndtest::WaitUntil([&] { return ndtest::ThreadCount() == before; }, kBoundMs))
          << "the last request completed: the watcher ends by itself";
      EXPECT_FALSE(CancelIPChangeNotify(&request.overlapped));
    }
  });
}

}  // namespace

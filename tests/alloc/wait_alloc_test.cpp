// The platform layer's waits with every allocation of the waiting thread
// refused: a wait that blocks until a signal or its time-out allocates
// nothing, as a Windows wait cannot fail for want of memory. The detection
// thread's pause and run wait sit outside the catch of its pass.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <win32/kernel.h>

#include "refusing_new.h"

namespace {

TEST(WaitAlloc, BlockingWaitsAllocateNothing) {
  win32::HANDLE events[2] = {win32::CreateEventA(nullptr, win32::TRUE, win32::FALSE, nullptr),
                             win32::CreateEventA(nullptr, win32::TRUE, win32::FALSE, nullptr)};
  ASSERT_NE(events[0], nullptr);
  ASSERT_NE(events[1], nullptr);
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    win32::SetEvent(events[1]);
  });
  win32::DWORD timedOut = 0;
  win32::DWORD signalled = 0;
  ndtest::alloc::Refuse(1);
  try {
    timedOut = win32::WaitForSingleObject(events[0], 5);
    signalled = win32::WaitForMultipleObjects(2, events, win32::FALSE, 10'000);
  } catch (const std::bad_alloc&) {
    ADD_FAILURE() << "a wait allocated";
  }
  EXPECT_EQ(ndtest::alloc::StopRefusing(), 0u);
  signaller.join();
  EXPECT_EQ(timedOut, win32::WAIT_TIMEOUT);
  EXPECT_EQ(signalled, win32::WAIT_OBJECT_0 + 1);
  for (win32::HANDLE event : events) win32::CloseHandle(event);
}

}  // namespace

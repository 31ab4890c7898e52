// What the module leaves in the host's process: nothing of an object once it
// is closed (no thread that was not there before it), and nothing in the
// host's own threads once the module is unloaded (the platform layer's link
// table is the library's, one per namespace, not one per thread that asked).
// The library itself stays loaded here: the host stand-in links it; the
// unload of both files is proven in tests/unload/.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/deadline.h"
#include "support/module_fixture.h"
#include "support/process_facts.h"

namespace {

class WhatStays : public ndtest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    LoadModule();
  }

  // `threads` host threads each ask GetLastIpAddrChange once and then stay
  // alive until `after` has run on the calling thread.
  template <typename After>
  void AskFromThreadsThatStay(void* object, int threads, After after) {
    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0;
    bool released = false;
    std::vector<std::thread> askers;
    for (int i = 0; i < threads; ++i) {
      askers.emplace_back([&] {
        hostapi::tDWORD time = 0;
        host.GetLastIpAddrChange(object, &time);
        std::unique_lock lock(mutex);
        ++asked;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
      });
    }
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return asked == threads; });
    }
    after();
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    for (std::thread& asker : askers) asker.join();
  }
};

// Each host thread that asked once kept two netlink sockets (and a
// descriptor of its namespace) until it ended, past the close of the object
// and the unload of the module.
TEST_F(WhatStays, HostThreadsThatAskedHoldNoSocketOfTheLayerAfterCloseAndUnload) {
  void* object = NewObject();
  int afterOne = 0;
  AskFromThreadsThatStay(object, 1, [&] { afterOne = ndtest::NetlinkSocketCount(); });
  int afterEight = 0;
  AskFromThreadsThatStay(object, 8, [&] {
    host.CloseObject(object);
    host.Unload();
    afterEight = ndtest::NetlinkSocketCount();
  });
  EXPECT_EQ(afterEight, afterOne) << "sockets grow with the host's threads";
}

// The detection thread and the platform's address-change watcher (which
// waits for the thread's request) both end with the object, each time.
TEST_F(WhatStays, AfterObjectCloseNoThreadIsLeftThatWasNotThereBeforeTheObject) {
  const int before = ndtest::ThreadCount();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    void* object = NewObject();
    host.Subscribe(object, 0);
    // The detection thread, and the watcher once the thread's first pass has
    // asked for the next change.
    EXPECT_TRUE(ndtest::WaitUntil([&] { return ndtest::ThreadCount() == before + 2; }, 5000))
        << ndtest::ThreadCount() - before << " threads more";
    host.CloseObject(object);
    EXPECT_EQ(ndtest::ThreadCount(), before);
  }
}

}  // namespace

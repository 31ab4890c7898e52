// What the module leaves in the host's process: nothing of an object once it
// is closed (no thread that was not there before it), and nothing in the
// host's own threads once the module is unloaded (the platform layer's link
// table is the library's, one per namespace, not one per thread that asked).
// The library itself stays loaded here: the host stand-in links it; the
// unload of both files is proven in tests/unload/.
#include <gtest/gtest.h>

#include "support/deadline.h"
#include "support/module_fixture.h"
#include "support/process_facts.h"
#include "support/threads_that_stay.h"

namespace {

class WhatStays : public ndtest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    LoadModule();
  }
};

// Each host thread that asked once kept two netlink sockets (and a
// descriptor of its namespace) until it ended, past the close of the object
// and the unload of the module.
TEST_F(WhatStays, HostThreadsThatAskedHoldNoSocketOfTheLayerAfterCloseAndUnload) {
  void* object = NewObject();
  const auto ask = [&] {
    hostapi::tDWORD time = 0;
    host.GetLastIpAddrChange(object, &time);
  };
  int afterOne = 0;
  ndtest::AskFromThreadsThatStay(1, ask, [&] { afterOne = ndtest::NetlinkSocketCount(); });
  int afterEight = 0;
  ndtest::AskFromThreadsThatStay(8, ask, [&] {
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

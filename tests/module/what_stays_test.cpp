// What the module leaves in the host's process: nothing of an object once it
// is closed (no thread that was not there before it), and nothing in the
// host's own threads once the module is unloaded (the platform layer's link
// table is the library's, one per namespace, not one per thread that asked).
// The library itself stays loaded here: the host stand-in links it; the
// unload of both files is proven in tests/unload/.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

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

// A host that exits with an object still detecting (never closed, the module
// never unloaded): the process's static destructors run while the thread
// and the address-change watcher still run, and the process must end with
// the status it exits with, neither crashing nor hanging. Each child forks
// from this process before any thread of its own and runs for one pass.
TEST_F(WhatStays, AHostThatExitsWhileDetectingEndsWithItsOwnStatus) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers and threads started in a forked child";
#endif
  constexpr int kChildren = 20;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      void* object = NewObject();
      host.Subscribe(object, 1);
      usleep(1000 * (i % 5));  // exits at different points of the first pass
      std::exit(3);
    }
    int status = 0;
    const bool ended = ndtest::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 10000);
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "child " << i << " hung at exit";
    ASSERT_TRUE(WIFEXITED(status)) << "child " << i << " ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 3);
  }
}

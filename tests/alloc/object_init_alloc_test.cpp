// ObjectInit with each of its C++ allocations refused in turn (the module's
// own, the platform layer's library registry and critical section, the host
// stand-in's lock): no exception reaches the host, an object left without a
// Detector answers every method with a code, and closing it releases
// everything that was made.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <host/host.h>
#include <hostapi/errors.h>
#include <win32/test_seams.h>
#include <win32/winsock.h>

#include "plugin/entry_point.h"
#include "plugin/netdetect_methods.h"
#include "plugin/netdetect_object.h"
#include "refusing_new.h"

namespace {

using hostapi::tERROR;

struct InitRun {
  bool threw = false;
  tERROR code = 0;
  uint64_t allocations = 0;  // made by ObjectInit on this thread
};

// ObjectInit once more on an object the host made, with the n-th allocation
// refused (n beyond the count: none). The first initialisation is undone
// first, and the fields zeroed as the host hands them over.
InitRun InitRefusing(NetDetect* object, uint64_t n) {
  EXPECT_EQ(ObjectClose(object), 0);
  std::memset(reinterpret_cast<char*>(object) + sizeof(hostapi::tObjectHeader), 0,
              kNetDetectDataSize);
  InitRun run;
  ndtest::alloc::Refuse(n);
  try {
    run.code = ObjectInit(object);
  } catch (...) {
    run.threw = true;
  }
  run.allocations = ndtest::alloc::StopRefusing();
  return run;
}

TEST(ObjectInitAllocations, EachRefusalIsAnsweredWithACodeAndLeavesNothingBehind) {
  bool sawNoDetector = false;  // the Detector's own allocation was among those refused
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
    ndhost::Host host;
    host.Attach(&NetDetectEntryPoint);
    ASSERT_EQ(host.CallEntry(hostapi::kReasonLoad).returned, 1);
    auto* object = static_cast<NetDetect*>(host.CreateObject().object);
    ASSERT_NE(object, nullptr);

    const InitRun run = InitRefusing(object, n);
    EXPECT_FALSE(run.threw) << "an exception left ObjectInit";
    const bool refused = run.allocations >= n;
    if (object->m_pDetector == nullptr) {
      sawNoDetector = true;
      EXPECT_TRUE(refused);
      EXPECT_EQ(run.code, hostapi::errNO_ROOM);
    }
    EXPECT_EQ(ObjectInitDone(object), 0);
    if (object->m_pDetector == nullptr) {
      EXPECT_EQ(IsInetAvailable(object), hostapi::errNO_DETECTOR);
      EXPECT_EQ(Subscribe(object, 1), hostapi::errNO_DETECTOR);
      EXPECT_EQ(Unsubscribe(object, 1), hostapi::errNO_DETECTOR);
    } else {
      EXPECT_EQ(Subscribe(object, 0), 0);
      EXPECT_EQ(Unsubscribe(object, 0), 0);
    }
    EXPECT_EQ(ReservedMethod(object), hostapi::errRESERVED_METHOD);
    hostapi::tDWORD lastChange = 0;
    GetLastIpAddrChangeMethod(object, &lastChange);

    EXPECT_EQ(host.CloseObject(object), 0);
    host.Unload();
    EXPECT_EQ(host.heap().Stats().blocksOutstanding, 0u);
    EXPECT_EQ(win32::test::LibraryRefCount("iphlpapi.dll"), 0);
    EXPECT_EQ(win32::test::OpenHandleCount(), 0);
    EXPECT_EQ(win32::test::WsaRefCount(), 0);
    if (!refused) break;
  }
  EXPECT_TRUE(sawNoDetector) << "no refusal reached ObjectInit";
}

}  // namespace

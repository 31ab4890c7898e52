// White-box rules of the plug-in frame: registration tables, tracing without
// a root, and the NetDetect object's callbacks on objects the host never
// initialised.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/errors.h>
#include <hostapi/netdetect.h>

#include <host/host.h>

#include "hostcalls/trace.h"
#include "plugin/entry_point.h"
#include "plugin/netdetect_methods.h"
#include "plugin/netdetect_object.h"
#include "plugin/registration.h"

namespace {

TEST(PluginRegistration, SecondLoadRefillsTheCallbackAndPropertyTablesButNotTheMethodTable) {
  ndhost::Host host;
  host.Attach(&NetDetectEntryPoint);
  ASSERT_EQ(host.CallEntry(hostapi::kReasonLoad).returned, 1);
  // The accessors hand the tables out as const; the casts let the test spoil one entry in each
  // table, so that a refill shows as the old value coming back.
  auto* external = const_cast<hostapi::tFn*>(ExternalMethodTable());
  auto* internal = const_cast<hostapi::tFn*>(InternalCallbackTable());
  auto* props = const_cast<hostapi::tPropEntry*>(PropertyTable());
  const hostapi::tFn method0 = external[0];
  const hostapi::tFn callback1 = internal[1];
  external[0] = nullptr;
  internal[1] = nullptr;
  // 77 differs from the 2 that registration stores here, so the check below can't pass by
  // leftover.
  props[0].value = 77;

  ASSERT_EQ(host.CallEntry(hostapi::kReasonLoad).returned, 1);
  EXPECT_EQ(external[0], nullptr) << "the method table is filled only the first time";
  EXPECT_EQ(internal[1], callback1);
  EXPECT_EQ(props[0].value, 2u);
  // The second load left this slot null, and the table outlives the test, so the saved method is
  // put back by hand. The other two entries were restored by the refill.
  external[0] = method0;
}

// The module keeps a resolved host function for the life of its image, so
// "never resolved" holds only in an image that no earlier test used: the
// body runs in a fresh process of this binary (the thread-safe death-test
// style re-executes it) and exits 0 when every check held.
int TraceWithoutRootOrTraceFunction() {
  // The parent process sees only the exit status and standard error, so failures are counted and
  // printed here instead of being reported through gtest expectations.
  int failures = 0;
  const auto check = [&failures](bool held, const char* what) {
    if (!held) {
      std::fprintf(stderr, "failed: %s\n", what);
      ++failures;
    }
  };
  ndhost::Host host;
  host.Attach(&NetDetectEntryPoint);
  check(Trace(host.root(), 500, "before load") == hostapi::errNO_TRACE, "before load");

  // Set before the load, so that the load itself can't find the function; it must still succeed
  // without it.
  host.SetImportAbsent(hostapi::kImportHostTrace.pluginId, hostapi::kImportHostTrace.functionId,
                       true);
  check(host.CallEntry(hostapi::kReasonLoad).returned == 1, "load");
  check(Trace(host.root(), 500, "no trace function") == hostapi::errNO_TRACE, "no trace function");

  host.SetImportAbsent(hostapi::kImportHostTrace.pluginId, hostapi::kImportHostTrace.functionId,
                       false);
  // No second load comes between, so the function has to be looked up again by the trace call
  // itself once the host offers it.
  check(Trace(host.root(), 500, "value %d", 7) >= 0, "traced once resolvable");
  check(host.CallEntry(hostapi::kReasonUnload).returned == 1, "unload");
  // The function was resolved a moment ago, yet unloading alone must silence tracing again.
  check(Trace(host.root(), 500, "after unload") == hostapi::errNO_TRACE, "after unload");
  check(host.traces().Texts() == std::vector<std::string>{"value 7"}, "only the one trace");
  return failures == 0 ? 0 : 1;
}

TEST(PluginTrace, AnswersNoTraceWithoutRootOrTraceFunction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty pattern also requires a silent standard error, where a failed check prints its name.
  EXPECT_EXIT(std::exit(TraceWithoutRootOrTraceFunction()), ::testing::ExitedWithCode(0),
              "^$");
}

TEST(NetDetectCallbacks, ConstructWithZeroFlagOrNullObjectChangesNothing) {
  NetDetect object{};
  // Each of the three calls returns 0, so the result can't tell them apart; only the two header
  // pointers, null at first, show whether the object was set up.
  EXPECT_EQ(ObjectConstruct(&object, 0), 0);
  EXPECT_EQ(object.header.iface, nullptr);
  EXPECT_EQ(object.header.sys, nullptr);
  EXPECT_EQ(ObjectConstruct(nullptr, 1), 0);
  EXPECT_EQ(ObjectConstruct(&object, 1), 0);
  EXPECT_EQ(object.header.iface, NetDetectTable());
  EXPECT_EQ(object.header.sys, DefaultObjTable());
}

TEST(NetDetectCallbacks, DefaultObjBodiesAnswerTheirFixedValues) {
  hostapi::tTable table = DefaultObjTable();
  using Body = hostapi::tERROR(NDCALL*)(void*);
  // Called straight from the table with a null object, so these bodies must not touch the object
  // they are given.
  EXPECT_EQ(reinterpret_cast<Body>(table[0])(nullptr), hostapi::errOBJECT_DEFAULT);
  EXPECT_EQ(reinterpret_cast<Body>(table[28])(nullptr), hostapi::errOBJECT_DEFAULT);
  for (unsigned slot : {1u, 4u, 13u, 15u, 27u, 62u, 63u, 80u, 81u}) {
    EXPECT_EQ(reinterpret_cast<Body>(table[slot])(nullptr), 0) << slot;
  }
  // The cast has to match the return type of the slot: 64 bits here, so that the upper half is
  // checked too, and bool for slot 68.
  EXPECT_EQ(reinterpret_cast<uint64_t(NDCALL*)(void*)>(table[5])(nullptr), 0u);
  EXPECT_FALSE(reinterpret_cast<bool(NDCALL*)(void*)>(table[68])(nullptr));
}

TEST(NetDetectCallbacks, MethodsWithoutADetectorAnswer0x800000C7AndCloseOfABareObjectIsQuiet) {
  // Constructed but never initialised: the header tables are in place, but there is no detector
  // for the methods to use.
  NetDetect object{};
  ObjectConstruct(&object, 1);
  EXPECT_EQ(IsInetAvailable(&object), hostapi::errNO_DETECTOR);
  EXPECT_EQ(Subscribe(&object, 1), hostapi::errNO_DETECTOR);
  EXPECT_EQ(Unsubscribe(&object, 0), hostapi::errNO_DETECTOR);
  EXPECT_EQ(ReservedMethod(&object), hostapi::errRESERVED_METHOD);
  // Not even constructed, so its header pointers are null as well, and closing must cope with
  // that.
  NetDetect zero{};
  EXPECT_EQ(ObjectClose(&zero), 0);
}

}  // namespace

// The root object, the system interface and object life as the host drives
// them, against a small fake module defined here (the real module's own
// behaviour is tested elsewhere).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/errors.h>
#include <hostapi/host.h>
#include <hostapi/netdetect.h>

#include "host/host.h"

namespace {

using namespace hostapi;
using namespace std::chrono_literals;

// ---- A fake module: registers a table of callbacks that log what the host does.
struct FakeObject {
  // Has to come first: the host supplies the header and the module registers only the size of what
  // follows it, while the callbacks cast the object's address straight to FakeObject.
  tObjectHeader header;
  tIface* lock;
  tERROR lockCode;
  tTable sysSeenByInit;
  int closed;
};

// The callbacks are plain functions with no context argument, so their log and the answer of Init
// are globals. SetUp resets both, or one test would see the calls of another.
std::vector<std::string> g_log;
tERROR g_initAnswer = 0;

// A zero flag is logged under another name, so a test that compares the log also checks that the
// host passed a nonzero flag.
tERROR NDCALL Construct(void* object, tDWORD flag) {
  g_log.push_back(flag != 0 ? "construct" : "construct-zero-flag");
  (void)object;
  return 0;
}
tERROR NDCALL Init(void* object) {
  auto* o = static_cast<FakeObject*>(object);
  g_log.push_back("init");
  // Copied during the call, so a test can tell that the table was already in the header when Init
  // ran, not just afterwards.
  o->sysSeenByInit = o->header.sys;
  tIface* sys = SystemInterfaceOf(object);
  // The result is kept in the object and not returned. A test that wants a failed lock to fail
  // Init as well must set g_initAnswer too.
  o->lockCode = Slot<tCreateChildObject>(sys, kSysCreateChildObject)(sys, &o->lock, IID_HOSTLOCK, 0, 0);
  return g_initAnswer;
}
tERROR NDCALL InitDone(void*) {
  g_log.push_back("init-done");
  return 0;
}
tERROR NDCALL Close(void* object) {
  g_log.push_back("close");
  ++static_cast<FakeObject*>(object)->closed;
  return 0;
}
// Each method answers with a number of its own, so a test can see both that the host called the
// right entry and that it handed the code back unchanged.
tERROR NDCALL Method0(void*) { return 10; }
tERROR NDCALL Method2(void*, tDWORD* out) {
  *out = 1234;
  return 12;
}
tERROR NDCALL Method3(void*, tBOOL inet) { return 30 + inet; }

// The position selects the callback: 1 Construct, 2 Init, 3 InitDone, 5 Close. The null entries at
// 0 and 4 must stay to keep the others in place.
const tFn kInternal[kInternalTableSize] = {
    nullptr, reinterpret_cast<tFn>(&Construct), reinterpret_cast<tFn>(&Init),
    reinterpret_cast<tFn>(&InitDone), nullptr, reinterpret_cast<tFn>(&Close)};
// Entry 1 is null and there is no entry 4, giving the host one method that is missing within the
// table and one beyond its end.
const tFn kExternal[4] = {reinterpret_cast<tFn>(&Method0), nullptr, reinterpret_cast<tFn>(&Method2),
                          reinterpret_cast<tFn>(&Method3)};
const tPropEntry kProps[2] = {{kPropertyId1, 2, 4, 4, 0, 0}, {kPropertyId2, 0, 1, 12, 0, 0}};

tBOOL NDENTRY FakeEntry(tRoot* root, tDWORD reason, tDWORD* result) {
  // Leaves *result untouched for other reasons; RegistrationIsRecordedWordForWord relies on that
  // to see the host's kResultNotWritten.
  if (reason != kReasonLoad) return 1;
  *result = tDWORD(Slot<tRegisterInterface>(root, kRootRegisterInterface)(
      root, IID_NETDETECT, PID_NETDETECT, 0, 2, 70, kInternal, kInternalTableSize, kExternal, 4, kProps,
      2, sizeof(FakeObject) - sizeof(tObjectHeader), 0));
  // The entry reports twice: the registration code goes into *result, and the return value is 0 on
  // failure and 1 on success. The cast back to tERROR is needed because *result is unsigned.
  return Failed(tERROR(*result)) ? 0 : 1;
}

class HostObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_initAnswer = 0;
    // Attaching does not run the entry point. Each test calls CallEntry(kReasonLoad) itself, after
    // setting any failure it wants registration to meet.
    host.Attach(&FakeEntry);
  }
  ndhost::Host host;
};

TEST_F(HostObjects, RegistrationIsRecordedWordForWord) {
  const ndhost::EntryResult load = host.CallEntry(kReasonLoad);
  EXPECT_TRUE(load.called);
  EXPECT_EQ(load.returned, 1);
  EXPECT_EQ(load.result, 0u);
  const auto r = host.registration();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->iid, IID_NETDETECT);
  EXPECT_EQ(r->pluginId, PID_NETDETECT);
  EXPECT_EQ(r->arg4, 2u);
  EXPECT_EQ(r->arg5, 70u);
  EXPECT_EQ(r->internal, std::vector<tFn>(kInternal, kInternal + kInternalTableSize));
  EXPECT_EQ(r->external, std::vector<tFn>(kExternal, kExternal + 4));
  ASSERT_EQ(r->props.size(), 2u);
  EXPECT_EQ(r->props[1].id, kPropertyId2);
  EXPECT_EQ(r->props[1].word4, 12u);
  EXPECT_EQ(r->dataSize, sizeof(FakeObject) - sizeof(tObjectHeader));

  // FakeEntry ignores reason 3, so it returns 1, writes no result and registers nothing more.
  const ndhost::EntryResult other = host.CallEntry(3);
  EXPECT_EQ(other.returned, 1);
  EXPECT_EQ(other.result, ndhost::kResultNotWritten);
  EXPECT_EQ(host.registrationCalls(), 1);
}

TEST_F(HostObjects, RegistrationFailureSwitch) {
  host.FailRegisterInterface(errNO_ROOM);
  const ndhost::EntryResult load = host.CallEntry(kReasonLoad);
  EXPECT_EQ(load.returned, 0);
  EXPECT_EQ(tERROR(load.result), errNO_ROOM);
  EXPECT_EQ(host.CreateObject().object, nullptr);  // nothing registered to create
}

TEST_F(HostObjects, ObjectLifeRunsTheCallbacksInOrder) {
  host.CallEntry(kReasonLoad);
  const ndhost::CreatedObject created = host.CreateObject();
  ASSERT_NE(created.object, nullptr);
  EXPECT_EQ(created.initCode, 0);
  auto* o = static_cast<FakeObject*>(created.object);
  EXPECT_EQ(o->sysSeenByInit, host.systemTable());  // the host's table was in place for init
  EXPECT_EQ(o->lockCode, errOK);
  ASSERT_NE(o->lock, nullptr);
  EXPECT_EQ(host.lockStats().live, 1u);

  tDWORD out = 0;
  EXPECT_EQ(host.IsInetAvailable(o), 10);
  EXPECT_EQ(host.ReservedMethod(o), errNOT_IMPLEMENTED);  // null entry
  EXPECT_EQ(host.GetLastIpAddrChange(o, &out), 12);
  EXPECT_EQ(out, 1234u);
  // The argument reaches the module as given, not reduced to 0 or 1: 30 + 2 is 32.
  EXPECT_EQ(host.Subscribe(o, 2), 32);
  EXPECT_EQ(host.Unsubscribe(o, 0), errNOT_IMPLEMENTED);  // beyond the table

  EXPECT_EQ(host.CloseObject(o), errOK);
  // The fake's Close does not release its lock, so the count falling to 0 is the host's own
  // cleanup.
  EXPECT_EQ(host.lockStats().live, 0u);
  // A second close is refused without calling the module again, as the single "close" in the log
  // below confirms.
  EXPECT_EQ(host.CloseObject(o), errPARAMETER_INVALID);
  EXPECT_EQ(g_log, (std::vector<std::string>{"construct", "init", "init-done", "close"}));
}

TEST_F(HostObjects, InitCodeIsReportedAndTheObjectKept) {
  host.CallEntry(kReasonLoad);
  // Both settings are needed, because Init does not pass on the lock's failure: this one leaves
  // the object without a lock, the next makes Init report the code.
  host.FailCreateChildObject(errNOT_SUPPORTED);
  g_initAnswer = errNOT_SUPPORTED;
  const ndhost::CreatedObject created = host.CreateObject();
  ASSERT_NE(created.object, nullptr);
  EXPECT_EQ(created.initCode, errNOT_SUPPORTED);
  EXPECT_EQ(static_cast<FakeObject*>(created.object)->lock, nullptr);
  EXPECT_EQ(host.lockStats().created, 0u);
  // A failed Init does not destroy the object. It still counts as open and remains to be closed by
  // CloseObject or Unload.
  EXPECT_EQ(host.openObjects(), 1u);
}

TEST_F(HostObjects, UnloadClosesOpenObjects) {
  host.CallEntry(kReasonLoad);
  host.CreateObject();
  host.CreateObject();
  const ndhost::EntryResult unload = host.Unload();
  EXPECT_TRUE(unload.called);
  EXPECT_EQ(host.openObjects(), 0u);
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "close"), 2);
  EXPECT_FALSE(host.hasModule());
}

TEST(HostTables, UnusedSlotsAnswerNotImplemented) {
  ndhost::Host host;
  // The called signature takes only the interface itself, so these numbers must stay slots the
  // host does not implement; a real function there would read arguments that were not passed.
  for (unsigned slot : {1u, 13u, 15u, 47u, 63u})
    EXPECT_EQ(Slot<tERROR(NDCALL*)(void*)>(host.root(), slot)(host.root()), errNOT_IMPLEMENTED) << slot;
  tIface* sys = host.rootSystemInterface();
  for (unsigned slot : {0u, 27u, 29u, 44u, 46u, 55u, 81u})
    EXPECT_EQ(Slot<tERROR(NDCALL*)(void*)>(sys, slot)(sys), errNOT_IMPLEMENTED) << slot;
  EXPECT_EQ(sys->table, host.root()->sys);
}

TEST(HostTables, ResolveImportKnowsFourFunctionsAndHonoursAbsence) {
  ndhost::Host host;
  auto resolve = [&](tDWORD plugin, tDWORD function, tFn* slot) {
    return Slot<tResolveImport>(host.root(), kRootResolveImport)(host.root(), slot, plugin, function, 0);
  };
  for (tImportId id : {kImportHostTrace, kImportHostNow, kImportStringToBuffer, kImportBufferToString}) {
    tFn slot = nullptr;
    EXPECT_EQ(resolve(id.pluginId, id.functionId, &slot), errOK);
    EXPECT_NE(slot, nullptr);
  }
  tFn slot = nullptr;
  EXPECT_TRUE(Failed(resolve(38, 0x12345678, &slot)));
  EXPECT_EQ(slot, nullptr);
  // This import resolved in the loop above, so the switch takes effect on a host already in use.
  host.SetImportAbsent(kImportStringToBuffer.pluginId, kImportStringToBuffer.functionId, true);
  EXPECT_TRUE(Failed(resolve(kImportStringToBuffer.pluginId, kImportStringToBuffer.functionId, &slot)));
  EXPECT_EQ(slot, nullptr);
  host.SetNowAbsent();
  EXPECT_TRUE(Failed(resolve(kImportHostNow.pluginId, kImportHostNow.functionId, &slot)));
  EXPECT_EQ(slot, nullptr);
}

TEST(HostTables, HostNowSetRealAndAbsent) {
  ndhost::Host host;
  tFn slot = nullptr;
  Slot<tResolveImport>(host.root(), kRootResolveImport)(host.root(), &slot, kImportHostNow.pluginId,
                                                         kImportHostNow.functionId, 0);
  auto now = reinterpret_cast<tHostNow>(slot);
  ASSERT_NE(now, nullptr);
  uint64_t t = 0;
  // The pointer was resolved once, before any of these settings, and is not fetched again:
  // changing the clock changes what the same function answers.
  host.SetNow(42);
  EXPECT_EQ(now(&t), errOK);
  EXPECT_EQ(t, 42u);
  host.SetNowReal();
  now(&t);
  // Moves the host time to the Unix epoch and drops the fraction of a second, to compare it with
  // the system clock. The 5-second tolerance allows for a slow run.
  const auto unixSeconds = (t - hostapi::kHostTimeAtUnixEpoch) / hostapi::kHostTimeUnitsPerSecond;
  const auto expected = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(double(unixSeconds), double(expected), 5.0);
  // Absence stops new lookups, but a pointer already held keeps working: it returns errOK and
  // overwrites the real time with 0.
  host.SetNowAbsent();
  EXPECT_EQ(now(&t), errOK);
  EXPECT_EQ(t, 0u);
}

TEST(HostTables, HostLockIsRecursiveAndExcludesOtherThreads) {
  ndhost::Host host;
  tIface* sys = host.rootSystemInterface();
  tIface* lock = nullptr;
  ASSERT_EQ(Slot<tCreateChildObject>(sys, kSysCreateChildObject)(sys, &lock, IID_HOSTLOCK, 0, 0), errOK);
  auto lockFn = Slot<tLockFn>(lock, kLockLock);
  auto unlockFn = Slot<tLockFn>(lock, kLockUnlock);
  EXPECT_GE(lockFn(lock, 1), 0);
  EXPECT_GE(lockFn(lock, 1), 0);  // again on the same thread
  std::atomic<bool> acquired{false};
  auto other = std::async(std::launch::async, [&] {
    lockFn(lock, 1);
    acquired = true;
    unlockFn(lock, 0);
  });
  // Two locks need two unlocks, so the other thread must still be waiting. After the second unlock
  // the 30-second limit is only an upper bound, since the wait ends as soon as the thread is done.
  EXPECT_EQ(other.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(unlockFn(lock, 0), errOK);
  EXPECT_FALSE(acquired.load());  // still held once
  EXPECT_EQ(unlockFn(lock, 0), errOK);
  ASSERT_EQ(other.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(acquired.load());
  EXPECT_EQ(unlockFn(lock, 0), errPARAMETER_INVALID);  // not held
  EXPECT_EQ(host.lockStats().invalidUnlocks, 1u);
  // Starts as a non-null dummy that is never dereferenced, so the null found afterwards must have
  // been written by the host.
  tIface* other_iid = reinterpret_cast<tIface*>(1);
  EXPECT_EQ(Slot<tCreateChildObject>(sys, kSysCreateChildObject)(sys, &other_iid, 18, 0, 0), errNOT_SUPPORTED);
  EXPECT_EQ(other_iid, nullptr);
}

TEST(HostMessages, HandlersSeeTheSenderAndTheAnswererComesFirst) {
  ndhost::Host host;
  tIface* sys = host.rootSystemInterface();
  auto send = [&](tDWORD id, void* buffer, tDWORD* size) {
    return Slot<tSendMsg>(sys, kSysSendMsg)(sys, NetDetectMsgClass, id, nullptr, buffer, size);
  };
  EXPECT_EQ(send(pm_POLL_NOTICE, nullptr, nullptr), 0);  // nobody listens

  std::vector<std::string> order;
  std::vector<ndhost::Message> seen;
  host.messages().Add([&](const ndhost::Message& m) {
    order.push_back("handler");
    seen.push_back(m);
    // The answerer returns 0 for both messages, so the 7 that the sender gets back for
    // pm_NETWORK_AVAILABLE comes from this handler.
    return m.msgId == pm_GET_PING_SERVER_FLAGS ? 0 : 7;
  });
  host.messages().SetAnswerer([&](const ndhost::Message& m) {
    order.push_back("answerer");
    if (m.msgId != pm_GET_PING_SERVER_FLAGS) return tERROR(0);
    *static_cast<tDWORD*>(m.buffer) = pfIcmp | pfConnect;
    return tERROR(0);
  });
  tDWORD flags = 0, size = 4;
  EXPECT_EQ(send(pm_GET_PING_SERVER_FLAGS, &flags, &size), 0);
  EXPECT_EQ(flags, 3u);
  EXPECT_EQ(send(pm_NETWORK_AVAILABLE, nullptr, nullptr), 7);
  EXPECT_EQ(order, (std::vector<std::string>{"answerer", "handler", "answerer", "handler"}));
  ASSERT_EQ(seen.size(), 2u);
  // The sender is taken from the interface the message went through, here the root's.
  EXPECT_EQ(seen[0].object, host.root());
  EXPECT_EQ(seen[0].msgClass, NetDetectMsgClass);
  EXPECT_EQ(seen[0].size, &size);
  // The size points to an ordinary variable, not to the record marker, so the buffer counts as
  // plain memory.
  EXPECT_FALSE(seen[0].isRecord());
}

}  // namespace

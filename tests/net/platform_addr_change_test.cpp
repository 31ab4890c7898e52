// NotifyAddrChange and CancelIPChangeNotify of "iphlpapi.dll": the
// platform's stand-in on Linux, the system's own on Windows or under Wine.
// The changes themselves are made in network namespaces (Linux, root); the
// pending, cancelled and completed states are checked on both systems.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/netns.h"
#include "support/wine.h"
#include "win32/iphlpapi.h"

namespace {

using namespace win32;

constexpr ULONG_PTR kStatusPending = 0x103;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;
// Generous: the kernel queues its notification before `ip` returns.
constexpr DWORD kSignalBoundMs = 5000;
// How long a wait that must not be satisfied is given.
constexpr DWORD kQuietMs = 300;

class AddrChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_library = LoadLibraryA("iphlpapi.dll");
    ASSERT_NE(m_library, nullptr);
    m_notify = reinterpret_cast<NotifyAddrChangeFn>(GetProcAddress(m_library, "NotifyAddrChange"));
    m_cancel = reinterpret_cast<CancelIPChangeNotifyFn>(
        GetProcAddress(m_library, "CancelIPChangeNotify"));
    ASSERT_NE(m_notify, nullptr);
    ASSERT_NE(m_cancel, nullptr);
  }
  void TearDown() override {
    for (Request& request : m_Requests) {
      m_cancel(&request.overlapped);
      CloseHandle(request.overlapped.hEvent);
    }
    if (m_library != nullptr) FreeLibrary(m_library);
  }

  struct Request {
    OVERLAPPED overlapped{};
    HANDLE handle = nullptr;
    DWORD started = 0;
  };

  // A notification asked on the calling thread, with an event made signalled
  // so that the reset is seen too.
  Request& Start() {
    Request& request = m_Requests.emplace_back();
    request.overlapped.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    request.started = m_notify(&request.handle, &request.overlapped);
    return request;
  }
  Request& StartInside(const ndtest::NetNamespace& ns) {
    Request* request = nullptr;
    ns.RunInside([&] { request = &Start(); });
    return *request;
  }

  static bool Signalled(const Request& request, DWORD milliseconds) {
    return WaitForSingleObject(request.overlapped.hEvent, milliseconds) == WAIT_OBJECT_0;
  }

  HMODULE m_library = nullptr;
  NotifyAddrChangeFn m_notify = nullptr;
  CancelIPChangeNotifyFn m_cancel = nullptr;
  std::deque<Request> m_Requests;  // stable addresses: the layer keeps them
};

// As root in a namespace of its own, where no link of the machine (other
// tests add and remove them) completes the request meanwhile.
TEST_F(AddrChangeTest, PendsWithItsEventResetUntilCancelledThenIsNoLongerPending) {
  std::optional<ndtest::NetNamespace> own;
  if (ndtest::IsRoot()) own.emplace();
  Request& request = own ? StartInside(*own) : Start();
  ASSERT_EQ(request.started, ERROR_IO_PENDING);
  EXPECT_EQ(request.overlapped.Internal, kStatusPending);
  if (ndtest::RunningUnderWine()) {
    // Wine 8's NotifyAddrChange is a stub: it answers ERROR_IO_PENDING and
    // marks the OVERLAPPED pending, but neither resets the event nor keeps a
    // request (CancelIPChangeNotify answers FALSE, nothing is ever signalled).
    GTEST_SKIP() << "Wine keeps no address change request";
  }
  EXPECT_FALSE(Signalled(request, 0)) << "the call resets the event";
  ASSERT_TRUE(m_cancel(&request.overlapped));
  EXPECT_TRUE(Signalled(request, kSignalBoundMs)) << "a cancelled request completes";
  EXPECT_EQ(request.overlapped.Internal, kStatusCancelled);
  EXPECT_FALSE(m_cancel(&request.overlapped)) << "nothing is pending any more";
}

TEST_F(AddrChangeTest, CancelOfAnOverlappedNeverStartedAnswersFalse) {
  OVERLAPPED never{};
  never.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(m_cancel(&never));
  CloseHandle(never.hEvent);
}

// A namespace with one veth link, up, with an address on it. Its outer end
// stays in the test's own namespace, down unless `carrier` is asked for: the
// inner end then runs too.
struct Shaped {
  explicit Shaped(bool carrier)
      : ready(ns.SetLinkUp(veth.inner, true) && ns.AddAddress(veth.inner, "10.77.0.1/24") &&
              (!carrier || (SetOuterUp(true) && ns.WaitForCarrier(veth.inner, true)))) {}
  bool SetOuterUp(bool up) const {
    return ndtest::RunProgram({"ip", "link", "set", veth.outer, up ? "up" : "down"}) == 0;
  }
  ndtest::NetNamespace ns;
  ndtest::VethPair veth = ns.AddVeth();
  bool ready;
};

// One kind of change, made by `ip -n NS` with `change` ({inner} is the inner
// link; {outer} as the first word runs `ip` on the outer end, outside the
// namespace), after `before` set the starting state.
struct ChangeCase {
  const char* name;
  bool promised;  // whether a pending request completes on it
  bool carrier;   // the inner link runs before the change
  std::vector<std::string> before;
  std::vector<std::string> change;
};

void PrintTo(const ChangeCase& change, std::ostream* os) { *os << change.name; }

bool Make(const Shaped& shaped, std::vector<std::string> args) {
  if (args.empty()) return true;
  for (std::string& arg : args)
    if (arg == "{inner}") arg = shaped.veth.inner;
  if (args[0] == "{outer}") return shaped.SetOuterUp(args[1] == "up");
  return shaped.ns.Ip(args);
}

class AddrChangeKindTest : public AddrChangeTest,
                           public ::testing::WithParamInterface<ChangeCase> {};

// A request completes on an IPv4 address added or removed, a link added or
// removed, or a link that goes up or down or starts or stops running (what
// connects or disconnects its addresses), each way; never on a change of a
// link that leaves its addresses as they were. Two requests pending see the
// same change; a completed one sees no later change until asked again, and
// one that was not completed still sees the next promised change.
TEST_P(AddrChangeKindTest, CompletesOnlyOnWhatItPromises) {
  NDTEST_SKIP_UNLESS_ROOT();
  const ChangeCase& change = GetParam();
  Shaped shaped(change.carrier);
  ASSERT_TRUE(shaped.ready);
  ASSERT_TRUE(Make(shaped, change.before));
  Request& first = StartInside(shaped.ns);
  Request& second = StartInside(shaped.ns);
  ASSERT_EQ(first.started, ERROR_IO_PENDING);
  ASSERT_EQ(second.started, ERROR_IO_PENDING);
  EXPECT_FALSE(Signalled(first, kQuietMs)) << "nothing changed yet";

  ASSERT_TRUE(Make(shaped, change.change));
  const auto other = std::vector<std::string>{"address", "add", "10.77.2.1/24", "dev", "lo"};
  if (!change.promised) {
    EXPECT_FALSE(Signalled(first, kQuietMs)) << "not a change it promises";
    EXPECT_FALSE(Signalled(second, 0)) << "not a change it promises";
    ASSERT_TRUE(Make(shaped, other));
    EXPECT_TRUE(Signalled(first, kSignalBoundMs)) << "still pending";
    EXPECT_TRUE(Signalled(second, kSignalBoundMs)) << "still pending";
    return;
  }
  EXPECT_TRUE(Signalled(first, kSignalBoundMs));
  EXPECT_TRUE(Signalled(second, kSignalBoundMs));
  EXPECT_EQ(first.overlapped.Internal, 0u);
  EXPECT_FALSE(m_cancel(&first.overlapped)) << "completed: nothing to cancel";

  // One notification per call: the next change goes unsaid until asked again.
  ResetEvent(first.overlapped.hEvent);
  ASSERT_TRUE(Make(shaped, other));
  EXPECT_FALSE(Signalled(first, kQuietMs));
}

const ChangeCase kChangeCases[] = {
    {"AddressAdded", true, false, {}, {"address", "add", "10.77.1.1/24", "dev", "{inner}"}},
    {"AddressRemoved", true, false, {}, {"address", "del", "10.77.0.1/24", "dev", "{inner}"}},
    {"LinkAdded", true, false, {}, {"link", "add", "ndadd0", "type", "veth", "peer", "name", "ndadd1"}},
    {"LinkRemoved", true, false, {}, {"link", "del", "{inner}"}},
    {"LinkDown", true, false, {}, {"link", "set", "{inner}", "down"}},
    {"LinkUp", true, false, {"link", "set", "{inner}", "down"}, {"link", "set", "{inner}", "up"}},
    {"LinkStartsRunning", true, false, {}, {"{outer}", "up"}},
    {"LinkStopsRunning", true, true, {}, {"{outer}", "down"}},
    {"MtuChanged", false, false, {}, {"link", "set", "{inner}", "mtu", "1400"}},
    {"PromiscuousOn", false, true, {}, {"link", "set", "{inner}", "promisc", "on"}},
    {"PromiscuousOff", false, true, {"link", "set", "{inner}", "promisc", "on"},
     {"link", "set", "{inner}", "promisc", "off"}},
    {"AliasSet", false, false, {}, {"link", "set", "{inner}", "alias", "uplink"}},
    {"AliasCleared", false, false, {"link", "set", "{inner}", "alias", "uplink"},
     {"link", "set", "{inner}", "alias", ""}},
};
INSTANTIATE_TEST_SUITE_P(Kinds, AddrChangeKindTest, ::testing::ValuesIn(kChangeCases),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(AddrChangeTest, AChangeInAnotherNamespaceIsNotOne) {
  NDTEST_SKIP_UNLESS_ROOT();
  ndtest::NetNamespace watched;
  ndtest::NetNamespace other;
  Request& request = StartInside(watched);
  ASSERT_EQ(request.started, ERROR_IO_PENDING);
  ASSERT_TRUE(other.Ip({"address", "add", "10.78.0.1/24", "dev", "lo"}));
  EXPECT_FALSE(Signalled(request, kQuietMs));
  ASSERT_TRUE(watched.Ip({"address", "add", "10.78.0.1/24", "dev", "lo"}));
  EXPECT_TRUE(Signalled(request, kSignalBoundMs));
}

// The stand-in offers the overlapped form only, with an event; Windows
// also blocks when both are null, and signals the handle without an event.
// As root it asks in a namespace of its own, where no link of the machine
// (other tests add and remove them) completes the request meanwhile.
TEST_F(AddrChangeTest, TheStandInRefusesWhatItDoesNotOffer) {
  if (ndtest::RunningOnWindows()) GTEST_SKIP() << "the stand-in's own limits";
  const auto refuses = [this] {
    HANDLE handle = nullptr;
    OVERLAPPED noEvent{};
    OVERLAPPED withEvent{};
    withEvent.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(m_notify(nullptr, nullptr), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(m_notify(&handle, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(m_notify(nullptr, &withEvent), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(m_notify(&handle, &noEvent), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(m_notify(&handle, &withEvent), ERROR_IO_PENDING);
    EXPECT_EQ(m_notify(&handle, &withEvent), ERROR_INVALID_PARAMETER) << "pending already";
    EXPECT_TRUE(m_cancel(&withEvent));
    CloseHandle(withEvent.hEvent);
  };
  if (!ndtest::IsRoot()) return refuses();
  ndtest::NetNamespace ns;
  ns.RunInside(refuses);
}

}  // namespace

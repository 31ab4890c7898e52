// NotifyAddrChange and CancelIPChangeNotify of "iphlpapi.dll": the
// platform's stand-in on Linux, the system's own on Windows or under Wine.
// The changes themselves are made in network namespaces (Linux, root); the
// pending, cancelled and completed states are checked on both systems.
#include <gtest/gtest.h>

#include <deque>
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

TEST_F(AddrChangeTest, PendsWithItsEventResetUntilCancelledThenIsNoLongerPending) {
  Request& request = Start();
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

// A namespace with one veth link, up (its outer end stays down: carrier is
// not needed), with an address on it.
struct Shaped {
  ndtest::NetNamespace ns;
  ndtest::VethPair veth = ns.AddVeth();
  bool ready = ns.SetLinkUp(veth.inner, true) && ns.AddAddress(veth.inner, "10.77.0.1/24");
};

struct ChangeCase {
  const char* what;
  std::vector<std::string> ip;  // `ip -n NS` arguments; {inner} is the inner link
};

std::vector<std::string> WithLink(std::vector<std::string> args, const std::string& inner) {
  for (std::string& arg : args)
    if (arg == "{inner}") arg = inner;
  return args;
}

TEST_F(AddrChangeTest, EachKindOfChangeSignalsOnceAndOnlyThePendingRequests) {
  NDTEST_SKIP_UNLESS_ROOT();
  const ChangeCase cases[] = {
      {"address added", {"address", "add", "10.77.1.1/24", "dev", "{inner}"}},
      {"address removed", {"address", "del", "10.77.0.1/24", "dev", "{inner}"}},
      {"link down", {"link", "set", "{inner}", "down"}},
      {"link removed", {"link", "del", "{inner}"}},
  };
  for (const ChangeCase& change : cases) {
    SCOPED_TRACE(change.what);
    Shaped shaped;
    ASSERT_TRUE(shaped.ready);
    Request& first = StartInside(shaped.ns);
    Request& second = StartInside(shaped.ns);
    ASSERT_EQ(first.started, ERROR_IO_PENDING);
    ASSERT_EQ(second.started, ERROR_IO_PENDING);
    EXPECT_FALSE(Signalled(first, kQuietMs)) << "nothing changed yet";

    ASSERT_TRUE(shaped.ns.Ip(WithLink(change.ip, shaped.veth.inner)));
    EXPECT_TRUE(Signalled(first, kSignalBoundMs));
    EXPECT_TRUE(Signalled(second, kSignalBoundMs));
    EXPECT_EQ(first.overlapped.Internal, 0u);
    EXPECT_FALSE(m_cancel(&first.overlapped)) << "completed: nothing to cancel";

    // One notification per call: the next change goes unsaid until asked again.
    ResetEvent(first.overlapped.hEvent);
    ASSERT_TRUE(shaped.ns.Ip({"address", "add", "10.77.2.1/24", "dev", "lo"}));
    EXPECT_FALSE(Signalled(first, kQuietMs));
  }
}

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
TEST_F(AddrChangeTest, TheStandInRefusesWhatItDoesNotOffer) {
  if (ndtest::RunningOnWindows()) GTEST_SKIP() << "the stand-in's own limits";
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
}

}  // namespace

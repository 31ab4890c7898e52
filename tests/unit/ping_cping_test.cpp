// CPing's choice of library, the library path's use of the ICMP functions and
// its outcomes, through fake functions installed in the platform's library
// registry; and the fall-back to the raw socket, seen on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ping/cping.h"
#include "ping/echo_packet.h"
#include "support/icmp_listener.h"
#include "support/netns.h"
#include "win32/test_seams.h"
#include "win32/winsock_seams.h"

namespace {

using namespace win32;

// What the fake ICMP functions were given, and what they answer. One per
// test process (each case runs in its own).
struct FakeIcmp {
  // The fakes never look behind this value. It only has to differ from INVALID_HANDLE_VALUE, the
  // failure answer of IcmpCreateFile, and be recognisable in sentOn and closed.
  HANDLE createResult = reinterpret_cast<HANDLE>(0x1CC0);
  DWORD replies = 0;
  DWORD status = IP_SUCCESS;  // of the reply written when replies != 0
  DWORD lastError = 0;
  int creates = 0, sends = 0, closes = 0;
  // Keeps the order across the three functions, which the separate counters cannot show.
  std::vector<std::string> calls;
  HANDLE sentOn = nullptr, closed = nullptr;
  IPAddr destination = 0;
  std::string request;
  WORD requestSize = 0;
  // Starts as a non-null marker, so that a null found after a ping was really passed to FakeSend
  // and is not just the default left in place.
  IP_OPTION_INFORMATION* options = reinterpret_cast<IP_OPTION_INFORMATION*>(1);
  DWORD replySize = 0, timeout = 0;
} g_Fake;

HANDLE WINAPI FakeCreate() {
  ++g_Fake.creates;
  g_Fake.calls.push_back("create");
  return g_Fake.createResult;
}
// Records every argument except the reply pointer, then plays the answer set in g_Fake. The buffer
// is written only when there are replies, so with none the caller has just the last error to go
// by.
DWORD WINAPI FakeSend(HANDLE icmp, IPAddr destination, LPVOID data, WORD size,
                      IP_OPTION_INFORMATION* options, LPVOID reply, DWORD replySize, DWORD timeout) {
  ++g_Fake.sends;
  g_Fake.calls.push_back("send");
  g_Fake.sentOn = icmp;
  g_Fake.destination = destination;
  // Copied during the call, because the caller's data need not outlive it. The explicit size keeps
  // zero bytes inside the string.
  g_Fake.request.assign(static_cast<const char*>(data), size);
  g_Fake.requestSize = size;
  g_Fake.options = options;
  g_Fake.replySize = replySize;
  g_Fake.timeout = timeout;
  if (g_Fake.replies != 0) {
    std::memset(reply, 0, replySize);  // the caller's buffer is that big
    // Only the first head is filled in. With replies at 2, the rest of the buffer stays zero.
    ICMP_ECHO_REPLY head{};
    head.Status = g_Fake.status;
    std::memcpy(reply, &head, sizeof head);
  }
  // Set last, so nothing else in the fake can overwrite it, and set even when there are replies,
  // so a test can show that it is ignored then.
  SetLastError(g_Fake.lastError);
  return g_Fake.replies;
}
BOOL WINAPI FakeClose(HANDLE icmp) {
  ++g_Fake.closes;
  g_Fake.calls.push_back("close");
  g_Fake.closed = icmp;
  return TRUE;
}

// The same three functions as a second library, to tell which one is bound.
int g_IcmpDllCreates = 0;
// The failure value ends the library path here: the count shows which library was bound, and no
// send or close follows.
HANDLE WINAPI IcmpDllCreate() {
  ++g_IcmpDllCreates;
  return INVALID_HANDLE_VALUE;
}

const test::Exports kFakeIcmp = {{"IcmpCreateFile", test::Fn(&FakeCreate)},
                                 {"IcmpSendEcho", test::Fn(&FakeSend)},
                                 {"IcmpCloseHandle", test::Fn(&FakeClose)}};

sockaddr_in Address(BYTE a, BYTE b, BYTE c, BYTE d) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The bytes are stored in reading order, which is already network order, so no htonl is needed.
  // The port stays 0.
  address.sin_addr.S_un.S_un_b = {a, b, c, d};
  return address;
}

class PingLibraryTest : public ::testing::Test {
 protected:
  // A derived fixture with its own SetUp must call this one, or it starts without the reset.
  void SetUp() override { g_Fake = FakeIcmp{}; }

  test::FakeLibraries libraries;
};

// A reply's status decides when there is one; the last error when there is none.
TEST_F(PingLibraryTest, ReplyStatusOrLastErrorGiveTheResult) {
  // In {1, IP_GENERAL_FAILURE, IP_REQ_TIMED_OUT} the last error alone would mean a time-out, so
  // ePingFailed shows that the status decided. In rows with 0 replies the status is never written
  // to the buffer, so it cannot affect the result.
  struct Case {
    DWORD replies;
    DWORD status;
    DWORD lastError;
    CPing::EPingErr result;
  } cases[] = {
      {1, IP_SUCCESS, 0, CPing::ePingOk},
      {1, IP_SUCCESS, IP_REQ_TIMED_OUT, CPing::ePingOk},  // the last error is not read
      {2, IP_SUCCESS, 0, CPing::ePingOk},
      {1, IP_DEST_NET_UNREACHABLE, 0, CPing::ePingTimeout},
      {1, IP_DEST_HOST_UNREACHABLE, 0, CPing::ePingTimeout},
      {1, IP_REQ_TIMED_OUT, 0, CPing::ePingTimeout},
      {1, IP_DEST_PORT_UNREACHABLE, 0, CPing::ePingFailed},
      {1, IP_DEST_PROT_UNREACHABLE, 0, CPing::ePingFailed},
      {1, IP_GENERAL_FAILURE, IP_REQ_TIMED_OUT, CPing::ePingFailed},
      {0, IP_SUCCESS, IP_DEST_NET_UNREACHABLE, CPing::ePingTimeout},
      {0, IP_SUCCESS, IP_DEST_HOST_UNREACHABLE, CPing::ePingTimeout},
      {0, IP_SUCCESS, IP_REQ_TIMED_OUT, CPing::ePingTimeout},
      {0, IP_SUCCESS, IP_BUF_TOO_SMALL, CPing::ePingFailed},
      {0, IP_SUCCESS, IP_DEST_PORT_UNREACHABLE, CPing::ePingFailed},
      {0, IP_SUCCESS, IP_GENERAL_FAILURE, CPing::ePingFailed},
      {0, IP_SUCCESS, 0, CPing::ePingFailed},
  };
  // Must come before the first CPing, whose constructor is what loads and binds the library.
  libraries.Install("iphlpapi.dll", kFakeIcmp);
  const sockaddr_in destination = Address(10, 1, 2, 3);
  for (const Case& c : cases) {
    // Clears the calls of the previous row; otherwise the exact three-call comparison below would
    // fail from the second row on.
    g_Fake = FakeIcmp{};
    g_Fake.replies = c.replies;
    g_Fake.status = c.status;
    g_Fake.lastError = c.lastError;
    CPing ping;
    EXPECT_EQ(ping.Ping(&destination, 1000), c.result)
        << c.replies << " " << c.status << " " << c.lastError;
    // One handle per ping, closed after the send whatever it gave.
    EXPECT_EQ(g_Fake.calls, (std::vector<std::string>{"create", "send", "close"}));
    EXPECT_EQ(g_Fake.sentOn, g_Fake.createResult);
    EXPECT_EQ(g_Fake.closed, g_Fake.createResult);
  }
}

TEST_F(PingLibraryTest, SendsTheRequestDataToTheDestinationAsStored) {
  libraries.Install("iphlpapi.dll", kFakeIcmp);
  g_Fake.replies = 1;
  const sockaddr_in destination = Address(192, 0, 2, 77);
  CPing ping;
  EXPECT_EQ(ping.Ping(&destination, 1234), CPing::ePingOk);
  // Thirteen letters and one zero byte make 14. The length is given because a plain C string would
  // stop before the zero.
  EXPECT_EQ(g_Fake.request, std::string("ZanderothPing\0", 14));
  EXPECT_EQ(g_Fake.requestSize, 14);
  EXPECT_EQ(g_Fake.destination, destination.sin_addr.S_un.S_addr);
  // Read byte by byte in memory, so the check holds whatever the host's byte order.
  const auto* bytes = reinterpret_cast<const BYTE*>(&g_Fake.destination);
  EXPECT_EQ((std::vector<BYTE>{bytes, bytes + 4}), (std::vector<BYTE>{192, 0, 2, 77}));
  EXPECT_EQ(g_Fake.options, nullptr);
  EXPECT_EQ(g_Fake.timeout, 1234u);
  // Room for a reply head and the echoed data: 44 bytes where pointers are 4 bytes.
  EXPECT_GE(g_Fake.replySize, sizeof(ICMP_ECHO_REPLY) + 14);
  // With 4-byte pointers the reply head takes 28 bytes, so head and data need 42 and the buffer
  // has two to spare.
  if (sizeof(void*) == 4) {
    EXPECT_EQ(g_Fake.replySize, 44u);
  }
}

TEST_F(PingLibraryTest, IphlpapiLackingAFunctionIsReleasedAndIcmpDllIsBound) {
  for (const char* missing : {"IcmpCreateFile", "IcmpSendEcho", "IcmpCloseHandle"}) {
    g_Fake = FakeIcmp{};
    g_Fake.replies = 1;
    libraries.Restore();
    libraries.Install("iphlpapi.dll", kFakeIcmp);
    // Takes away one name and leaves the other two, so each round shows that a single gap is
    // enough to reject the library.
    libraries.SetFunction("iphlpapi.dll", missing, nullptr);
    libraries.Install("icmp.dll", kFakeIcmp);
    libraries.SetFunction("icmp.dll", "IcmpCreateFile", test::Fn(&IcmpDllCreate));
    g_IcmpDllCreates = 0;
    {
      CPing ping;
      // Checked before any ping: the rejected library has already been given back by the time the
      // constructor returns.
      EXPECT_EQ(test::LibraryRefCount("iphlpapi.dll"), 0) << missing;
      EXPECT_EQ(test::LibraryRefCount("icmp.dll"), 1) << missing;
      EXPECT_EQ(test::WsaRefCount(), 1);
      const sockaddr_in destination = Address(127, 0, 0, 1);
      // The result is left unchecked, since after the failed create it depends on the raw socket,
      // which needs root.
      ping.Ping(&destination, 10);
      EXPECT_EQ(g_IcmpDllCreates, 1) << missing;
      EXPECT_EQ(g_Fake.creates, 0) << missing;
    }
    EXPECT_EQ(test::LibraryRefCount("icmp.dll"), 0) << missing;
    EXPECT_EQ(test::WsaRefCount(), 0);
  }
}

TEST_F(PingLibraryTest, AWholeIphlpapiIsKeptAndIcmpDllNeverLoaded) {
  libraries.Install("iphlpapi.dll", kFakeIcmp);
  // Installed whole as well, so the count of 0 below comes from the order of choice and not from a
  // missing library.
  libraries.Install("icmp.dll", kFakeIcmp);
  {
    CPing ping;
    EXPECT_EQ(test::LibraryRefCount("iphlpapi.dll"), 1);
    EXPECT_EQ(test::LibraryRefCount("icmp.dll"), 0);
  }
  EXPECT_EQ(test::LibraryRefCount("iphlpapi.dll"), 0);
}

// Each object gives back its library, then its Windows Sockets start-up,
// whether a library was bound or not.
std::vector<std::string> g_Releases;
// The library name is null for a call that concerns none, such as WSACleanup, and then the call's
// name stands alone.
void RecordRelease(const char* call, HANDLE, const char* library) {
  g_Releases.push_back(library != nullptr ? std::string(call) + " " + library : call);
}

TEST_F(PingLibraryTest, TheLibraryIsFreedBeforeWindowsSocketsIsCleanedUp) {
  struct Case {
    const char* what;
    bool bound;
    std::vector<std::string> releases;
  } cases[] = {
      {"bound", true, {"FreeLibrary iphlpapi.dll", "WSACleanup"}},
      {"unbound", false, {"WSACleanup"}},
  };
  test::ReleaseObserverScope observer(&RecordRelease);
  for (const Case& c : cases) {
    // Hides the fixture's member of the same name, giving each row its own set of fakes that
    // outlives the CPing below.
    test::FakeLibraries libraries;
    if (c.bound) {
      libraries.Install("iphlpapi.dll", kFakeIcmp);
    } else {
      libraries.Remove("iphlpapi.dll");
      libraries.Remove("icmp.dll");
    }
    {
      CPing ping;
      // Drops whatever was released during construction, so only the destructor's calls are
      // compared.
      g_Releases.clear();
    }
    EXPECT_EQ(g_Releases, c.releases) << c.what;
  }
}

TEST_F(PingLibraryTest, TheBuiltInLibrariesSupplyAllThreeFunctions) {
  for (const char* library : {"iphlpapi.dll", "icmp.dll"}) {
    HMODULE module = LoadLibraryA(library);
    ASSERT_NE(module, nullptr) << library;
    for (const char* function : {"IcmpCreateFile", "IcmpSendEcho", "IcmpCloseHandle"}) {
      EXPECT_NE(GetProcAddress(module, function), nullptr) << library << " " << function;
    }
    FreeLibrary(module);
  }
}

// The raw path on the wire: a listener of our own sees the 44-byte request
// with this process's identifier. On loopback the raw socket reads its own
// request back first, so that ping fails by design.
class PingRawFallbackTest : public PingLibraryTest {
 protected:
  void SetUp() override {
    PingLibraryTest::SetUp();
    // A skip in SetUp also keeps the test body from running.
    if (!ndtest::IsRoot()) GTEST_SKIP() << "needs root: raw ICMP sockets";
  }

  // Pings 127.0.0.1 and answers the echo requests of this process that went out.
  std::vector<std::vector<uint8_t>> PingLoopback(CPing::EPingErr* result) {
    // Opened before the ping, so that the request cannot go out unseen.
    ndtest::IcmpListener listener;
    const sockaddr_in loopback = Address(127, 0, 0, 1);
    {
      CPing ping;
      *result = ping.Ping(&loopback, 500);
    }
    EXPECT_EQ(test::OpenSocketCount(), 0);
    const DWORD pid = GetCurrentProcessId();
    // The raw request carries the low 16 bits of the process id, low byte first: 0x1234 is looked
    // for as 0x34, 0x12.
    return listener.EchoRequests(static_cast<uint8_t>(pid), static_cast<uint8_t>(pid >> 8), 300);
  }

  void ExpectOneRawRequest(const std::vector<std::vector<uint8_t>>& requests) {
    ASSERT_EQ(requests.size(), 1u);
    const std::vector<uint8_t>& request = requests[0];
    // Stops the helper before the fixed offsets below could read past a short message.
    ASSERT_EQ(request.size(), kEchoRequestSize);
    EXPECT_EQ(request[1], 0);
    EXPECT_EQ(request[6], 0);
    EXPECT_EQ(request[7], 0);
    // Starts at 12 because bytes 8 to 11 hold the time stamp, which differs from run to run.
    for (size_t i = 12; i < kEchoRequestSize; ++i) EXPECT_EQ(request[i], 0x45);
    // Summed with its own checksum in place, an intact message folds to 0xFFFF, whose complement
    // is 0.
    EXPECT_EQ(InternetChecksum(request.data(), request.size()), 0) << "the checksum verifies";
  }
};

TEST_F(PingRawFallbackTest, IcmpCreateFileFailingSendsTheRawRequest) {
  libraries.Install("iphlpapi.dll", kFakeIcmp);
  g_Fake.createResult = INVALID_HANDLE_VALUE;
  // Starts as the opposite of what is expected, so a result that was never set would fail the
  // check.
  CPing::EPingErr result = CPing::ePingOk;
  const auto requests = PingLoopback(&result);
  EXPECT_EQ(result, CPing::ePingFailed);
  EXPECT_EQ(g_Fake.creates, 1);
  EXPECT_EQ(g_Fake.sends, 0);
  EXPECT_EQ(g_Fake.closes, 0);
  ExpectOneRawRequest(requests);
}

TEST_F(PingRawFallbackTest, IcmpCreateFileIsTriedAgainAtTheNextPing) {
  libraries.Install("iphlpapi.dll", kFakeIcmp);
  g_Fake.createResult = INVALID_HANDLE_VALUE;
  const sockaddr_in loopback = Address(127, 0, 0, 1);
  // One object for both pings: a failed create must not be remembered, so the count reaches 2.
  CPing ping;
  ping.Ping(&loopback, 50);
  ping.Ping(&loopback, 50);
  EXPECT_EQ(g_Fake.creates, 2);
}

TEST_F(PingRawFallbackTest, NeitherLibraryMeansTheRawSocket) {
  // Both have to go, because icmp.dll is tried when iphlpapi.dll cannot be used.
  libraries.Remove("iphlpapi.dll");
  libraries.Remove("icmp.dll");
  CPing::EPingErr result = CPing::ePingOk;
  const auto requests = PingLoopback(&result);
  EXPECT_EQ(result, CPing::ePingFailed);
  ExpectOneRawRequest(requests);
  EXPECT_EQ(test::WsaRefCount(), 0);
}

// No fakes are installed here, so the ping runs through the platform's own ICMP functions.
TEST_F(PingRawFallbackTest, TheBuiltInLibraryPathSendsTheLetters) {
  CPing::EPingErr result = CPing::ePingFailed;
  ndtest::IcmpListener listener;
  const sockaddr_in loopback = Address(127, 0, 0, 1);
  {
    CPing ping;
    result = ping.Ping(&loopback, 2000);
  }
  EXPECT_EQ(result, CPing::ePingOk);
  EXPECT_EQ(test::OpenIcmpHandleCount(), 0);
  const DWORD pid = GetCurrentProcessId();
  // The platform writes its identifier in network order.
  const auto requests =
      listener.EchoRequests(static_cast<uint8_t>(pid >> 8), static_cast<uint8_t>(pid), 300);
  ASSERT_FALSE(requests.empty());
  // The first 8 bytes are the ICMP header; everything after them must be exactly the 14 data
  // bytes, zero included.
  EXPECT_EQ(std::string(requests[0].begin() + 8, requests[0].end()), std::string("ZanderothPing\0", 14));
}

}  // namespace

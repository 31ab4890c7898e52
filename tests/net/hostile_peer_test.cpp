// The single-server probe against servers that misbehave: silent, trickling,
// flooding, sending binary garbage, resetting, and an address whose packets
// are dropped. For each: how long the probe is held, what it traces of the
// reply (at most 1023 bytes, printable, never as a format), and that its
// socket is closed afterwards.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/errors.h>
#include <hostapi/netdetect.h>
#include <win32/winsock_seams.h>

#include "inet/printable_text.h"
#include "support/inet_fixture.h"
#include "support/netns.h"
#include "support/tcp_peers.h"
#include "support/trace_text.h"

namespace {

using ndtest::AcceptedPeer;
using namespace std::string_literals;

constexpr hostapi::tDWORD kConnectHttp = hostapi::pfConnect | hostapi::pfHttp;
const std::string kReceived = ndtest::TraceHead(ndtest::trace::kReceived);
// How long a peer waits for what it waits for: well beyond the probe's own
// bound of about ten seconds, so that only a fault of the probe reaches it.
constexpr int kPeerWaitMs = 40000;

// The peer's bytes as the trace shows them (the escaping itself is proved
// by the unit tests of PrintableText).
std::string Printable(const std::string& bytes) {
  return PrintableText(bytes.data(), bytes.size());
}

// Descriptors the process has open (the count includes the one that reads
// the directory, at every call alike).
int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// A server on port 80 of a loopback address of its own, so that the probe
// sends it the HTTP request. Its thread accepts one connection (bounded),
// treats it as `serve` says, and closes it when `serve` returns.
// Ownership: the listener and the accepted socket are the peer's; Join (or
// the destructor) waits for the thread, and every wait of `serve` is bounded.
class HostilePeer {
 public:
  using Serve = std::function<void(AcceptedPeer&)>;

  explicit HostilePeer(Serve serve)
      : m_strAddress(ndtest::UniqueLoopbackAddress()),
        m_Listener({.address = m_strAddress, .port = 80}) {
    m_Thread = std::thread([this, serve = std::move(serve)] {
      std::optional<AcceptedPeer> peer = m_Listener.Accept(kPeerWaitMs);
      m_bAccepted = peer.has_value();
      if (peer) serve(*peer);
    });
  }
  ~HostilePeer() { Join(); }
  HostilePeer(const HostilePeer&) = delete;
  HostilePeer& operator=(const HostilePeer&) = delete;

  std::string Url() const { return "http://" + m_strAddress + "/"; }
  const std::string& address() const { return m_strAddress; }

  // Waits for the peer's thread; answers whether a connection came.
  bool Join() {
    if (m_Thread.joinable()) m_Thread.join();
    return m_bAccepted;
  }

 private:
  const std::string m_strAddress;
  const ndtest::TcpListener m_Listener;
  bool m_bAccepted = false;  // written by the thread, read after Join
  std::thread m_Thread;
};

struct Outcome {
  hostapi::tERROR result = 1;
  double seconds = 0;       // real time
  double clockSeconds = 0;  // time of the virtual clock (OnTheClock only)
  std::vector<std::string> replies;  // what each "Received from server" trace shows
};

class HostilePeers : public ndtest::InetTest {
 protected:
  // One IsInetAvailable whose only server is `peer`, with TCP and HTTP
  // probes. Afterwards the peer has seen a connection and has closed it, and
  // the probe has left no socket and no descriptor open. OnTheClock: the
  // probe's pauses run on a virtual clock (ClockSecondsOf), for a peer whose
  // behaviour does not depend on how much real time passes.
  enum class Pace { RealTime, OnTheClock };
  Outcome ProbeOnce(HostilePeer& peer, Pace pace = Pace::RealTime) {
    policy.Set({.urls = {peer.Url()}, .probeFlags = kConnectHttp});
    const int descriptors = OpenDescriptors();
    Outcome outcome;
    outcome.seconds = SecondsOf([&] {
      if (pace == Pace::RealTime) {
        outcome.result = IsInetAvailable();
      } else {
        outcome.clockSeconds = ClockSecondsOf([&] { outcome.result = IsInetAvailable(); });
      }
    });
    EXPECT_EQ(win32::test::OpenSocketCount(), 0) << "the probe's socket was left open";
    EXPECT_TRUE(peer.Join()) << "the probe never connected";
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor leaked";
    for (const std::string& text : Texts()) {
      if (text.rfind(kReceived, 0) != 0 || text.back() != '"') continue;
      outcome.replies.push_back(text.substr(kReceived.size(), text.size() - kReceived.size() - 1));
    }
    return outcome;
  }

  bool Traced(const std::string& text) const { return Count(text) > 0; }
};

// Accepts, reads the request, and sends nothing while the connection lasts.
TEST_F(HostilePeers, ASilentPeerHoldsTheProbeForTheReplyWaitOnly) {
  HostilePeer peer([](AcceptedPeer& p) { p.ReceiveAll(kPeerWaitMs); });
  const Outcome outcome = ProbeOnce(peer, Pace::OnTheClock);
  EXPECT_EQ(outcome.result, 0) << "a sent request is enough";
  EXPECT_GE(outcome.clockSeconds, 9.0) << "the probe stopped looking for the reply early";
  EXPECT_LT(outcome.clockSeconds, 20.0);
  EXPECT_LT(outcome.seconds, 9.0) << "an attempt waited for data";
  EXPECT_TRUE(outcome.replies.empty());
}

// A reply that comes while the probe pauses between two looks ends the
// pause: it is read at once, with the clock of the pauses standing still.
// Should the pause run out on the clock instead, a watchdog moves the clock
// after a few seconds, so that the fault fails the test and cannot hang it.
TEST_F(HostilePeers, AReplyThatComesDuringAPauseIsReadAsItArrives) {
  const std::string reply = "HTTP/1.0 200 OK\r\n\r\n";
  HostilePeer peer([&](AcceptedPeer& p) {
    std::string request;
    if (p.ReceiveSome(&request) != AcceptedPeer::End::kOpen) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    p.Send(reply);
    p.ReceiveAll(kPeerWaitMs);  // until the probe closes
  });
  Outcome outcome;
  win32::DWORD clockMoved = 0;
  {
    win32::test::VirtualClock clock(1000);
    std::atomic<bool> probed{false};
    std::thread watchdog([&] {
      const auto start = std::chrono::steady_clock::now();
      while (!probed.load()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) clock.Advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    outcome = ProbeOnce(peer);
    probed = true;
    watchdog.join();
    clockMoved = win32::GetTickCount() - 1000;
  }
  EXPECT_EQ(outcome.result, 0);
  ASSERT_EQ(outcome.replies.size(), 1u) << "the late reply was not read";
  EXPECT_EQ(outcome.replies[0], Printable(reply));
  EXPECT_EQ(clockMoved, 0u) << "the reply waited for a pause to run out";
}

// A socket that stays blocking would let the silent peer hold the probe for
// as long as it keeps the connection: the probe fails at once instead.
TEST_F(HostilePeers, ASocketThatCannotBeMadeNonBlockingFailsTheProbeWithoutAwaitingTheReply) {
  HostilePeer peer([](AcceptedPeer& p) { p.ReceiveAll(kPeerWaitMs); });
  const Outcome outcome = [&] {
    win32::test::NonBlockingFailure failure;
    return ProbeOnce(peer);
  }();
  EXPECT_EQ(outcome.result, hostapi::errINET_NOT_AVAILABLE);
  EXPECT_LT(outcome.seconds, 5.0) << "the probe waited on a blocking socket";
  EXPECT_TRUE(Traced(ndtest::TraceText(ndtest::trace::kHttpSent)));
  EXPECT_EQ(LevelOf(ndtest::TraceText(ndtest::trace::kNotNonBlocking, 10022)),
            300u);
  EXPECT_TRUE(Traced(ndtest::TraceText(ndtest::trace::kCantConnect, peer.address())));
}

// One byte every 200 ms: the first peek that finds one ends the wait, so the
// trickle cannot hold the probe byte by byte.
TEST_F(HostilePeers, ATricklingPeerEndsTheWaitWithItsFirstBytes) {
  const std::string trickle = "HTTP/1.0 200 OK\r\n\r\n";
  HostilePeer peer([&](AcceptedPeer& p) {
    // Ends when the probe has gone (its close makes a send fail) or the
    // whole text is out.
    for (char byte : trickle) {
      if (!p.Send(std::string(1, byte))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  const Outcome outcome = ProbeOnce(peer);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_LT(outcome.seconds, 5.0) << "the probe waited for more than the first bytes";
  ASSERT_EQ(outcome.replies.size(), 1u);
  EXPECT_FALSE(outcome.replies[0].empty());
  EXPECT_EQ(Printable(trickle).rfind(outcome.replies[0], 0), 0u)
      << outcome.replies[0] << " is not the start of the trickle";
}

// More than a megabyte at once: 1023 bytes are peeked and traced, nothing is
// read, and the probe's close resets the flood.
TEST_F(HostilePeers, AFloodingPeerIsTracedForItsFirst1023BytesOnly) {
  std::string flood = "HTTP/1.0 200 OK\r\n\r\n";
  while (flood.size() < (1u << 20) + 4096) flood += static_cast<char>(flood.size() * 7 % 256);
  HostilePeer peer([&](AcceptedPeer& p) { p.Send(flood); });  // returns when the probe resets it
  const Outcome outcome = ProbeOnce(peer);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_LT(outcome.seconds, 5.0);
  ASSERT_EQ(outcome.replies.size(), 1u);
  EXPECT_EQ(outcome.replies[0], Printable(flood.substr(0, 1023)));
}

// Zero bytes, control characters, terminal escapes, bytes above 0x7F and
// format directives: all shown, printable, and none of them acts.
TEST_F(HostilePeers, ABinaryReplyIsTracedPrintableAndLiterally) {
  const std::string garbage = "HTTP/1.0 200 OK\r\n\0\0\x01\x07\b\x1B[2J\x1B]0;x\x07"
                              "\x7F\x80\xFF\xC3 %s%n%x%p%terr \\x41 \"\0"s;
  HostilePeer peer([&](AcceptedPeer& p) {
    p.Send(garbage);
    p.ReceiveAll(kPeerWaitMs);  // keeps the connection until the probe closes it
  });
  const Outcome outcome = ProbeOnce(peer);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_LT(outcome.seconds, 5.0);
  ASSERT_EQ(outcome.replies.size(), 1u);
  EXPECT_EQ(outcome.replies[0], Printable(garbage));
  const std::string& shown = outcome.replies[0];
  EXPECT_NE(shown.find("OK\\x0D\\x0A\\x00\\x00\\x01\\x07\\x08\\x1B[2J"), std::string::npos);
  EXPECT_NE(shown.find("\\xFF\\xC3 %s%n%x%p%terr \\\\x41 \"\\x00"), std::string::npos);
  for (char c : outcome.replies[0]) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
}

// A reset at accept races the probe: it reaches the probe's socket either
// before the connect has reported success or the request has gone out (a
// failed probe, at once), or after the request went out, and then no peek
// finds data (a successful probe after the reply wait).
TEST_F(HostilePeers, APeerThatResetsAtOnceEndsTheProbeWithinTheReplyWait) {
  HostilePeer peer([](AcceptedPeer& p) { p.Reset(); });
  const Outcome outcome = ProbeOnce(peer, Pace::OnTheClock);
  EXPECT_LT(outcome.clockSeconds, 20.0);
  EXPECT_LT(outcome.seconds, 9.0) << "an attempt waited for data";
  EXPECT_TRUE(outcome.replies.empty());
  if (outcome.result == 0) {
    EXPECT_TRUE(Traced(ndtest::TraceText(ndtest::trace::kHttpSent)));
  } else {
    EXPECT_EQ(outcome.result, hostapi::errINET_NOT_AVAILABLE);
    EXPECT_FALSE(Traced(ndtest::TraceText(ndtest::trace::kHttpSent)));
    EXPECT_TRUE(Traced(ndtest::TraceText(ndtest::trace::kCantConnect, peer.address())));
  }
}

// A reset after the request has arrived: no peek finds data (the first finds
// the reset, the rest the closed connection), so the probe stays for the
// whole reply wait and no longer.
TEST_F(HostilePeers, APeerThatResetsAfterTheRequestHoldsTheProbeForTheReplyWaitOnly) {
  HostilePeer peer([](AcceptedPeer& p) {
    p.ReceiveAll(500);
    p.Reset();
  });
  const Outcome outcome = ProbeOnce(peer);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_GE(outcome.seconds, 9.0);
  EXPECT_LT(outcome.seconds, 20.0);
  EXPECT_TRUE(outcome.replies.empty());
}

// An address inside a namespace of the test, on a veth whose far end is
// down: the echo request and every SYN are dropped. The echo gives up after
// its second, the connect after the socket layer's bound.
TEST_F(HostilePeers, AnAddressThatDropsEveryPacketIsGivenUpAfterTheEchoAndConnectBounds) {
  NDTEST_SKIP_UNLESS_ROOT();
  ndtest::NetNamespace ns;
  ASSERT_TRUE(ns.AddBlackHole("10.206.0.1/24", "10.206.0.9"));
  policy.Set({.urls = {"http://10.206.0.9/"},
              .probeFlags = hostapi::pfIcmp | hostapi::pfConnect | hostapi::pfHttp});
  const int descriptors = OpenDescriptors();
  hostapi::tERROR result = 0;
  const double seconds = SecondsOf([&] { ns.RunInside([&] { result = IsInetAvailable(); }); });

  EXPECT_EQ(result, hostapi::errINET_NOT_AVAILABLE);
  const double connectBound = win32::test::kConnectTimeLimitMs / 1000.0;
  // The echo's second on top of the connect bound; the margin below is the
  // echo's second itself, the one above generous.
  EXPECT_GE(seconds, connectBound) << "echo and connect gave up early";
  EXPECT_LT(seconds, connectBound + 1.0 + 15.0) << "the probe outlived its bounds";
  EXPECT_TRUE(Traced(ndtest::TraceText(ndtest::trace::kPingFailed, "10.206.0.9")));
  EXPECT_TRUE(Traced(ndtest::TraceText(ndtest::trace::kCantConnect, "10.206.0.9")));
  EXPECT_FALSE(Traced(ndtest::TraceText(ndtest::trace::kHttpSent)));
  EXPECT_EQ(win32::test::OpenSocketCount(), 0);
  EXPECT_EQ(win32::test::OpenIcmpHandleCount(), 0);
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor leaked";
}

}  // namespace

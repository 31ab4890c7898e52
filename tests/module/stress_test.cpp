// Concurrency stress: client threads call Subscribe, Unsubscribe,
// IsInetAvailable and GetLastIpAddrChange on one object at random while its
// DetectionThread runs passes against a live loopback server, and the object
// is closed at a random moment. Rounds repeat for a bounded time
// (NETDETECT_STRESS_SECONDS per test, default 4; NETDETECT_STRESS_SEED fixes
// the choices of the clients, though not the interleaving). Meant to run under
// ThreadSanitizer as well; every round runs under a time bound, so a deadlock
// aborts the test instead of hanging it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <host/policy.h>
#include <hostapi/errors.h>
#include <hostapi/netdetect.h>
#include <win32/test_seams.h>
#include <win32/wininet.h>

#include "support/fake_system.h"
#include "support/module_fixture.h"
#include "support/recording_server.h"
#include "support/trace_text.h"

namespace {

using hostapi::tERROR;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 8;
constexpr auto kRoundBound = std::chrono::seconds(60);

const std::string kNewInet = ndtest::TraceText(ndtest::trace::kNewSubscriber, "Internet");
const std::string kNewNet = ndtest::TraceText(ndtest::trace::kNewSubscriber, "Net");
const std::string kUnsubInet = ndtest::TraceText(ndtest::trace::kUnsubscribe, "Internet");
const std::string kUnsubNet = ndtest::TraceText(ndtest::trace::kUnsubscribe, "Net");
const std::string kStopping = ndtest::TraceText(ndtest::trace::kStoppingDetection);
const std::string kPassPrefix = ndtest::TraceHead(ndtest::trace::kPassStates);

long EnvNumber(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

// Runs `work` on a thread of its own and waits for it at most `bound`; a
// round that does not end by then is a deadlock (or a lost wake-up), and the
// process is ended rather than left hanging.
void RunBounded(const std::function<void()>& work, std::chrono::seconds bound, const std::string& what) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread worker([&] {
    work();
    std::lock_guard lock(mutex);
    done = true;
    ended.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    if (!ended.wait_for(lock, bound, [&] { return done; })) {
      std::fprintf(stderr, "stress: %s did not end within %lld s: deadlock\n", what.c_str(),
                   static_cast<long long>(bound.count()));
      std::fflush(stderr);
      std::abort();
    }
  }
  worker.join();
}

// The subscription lines of the one object that lives, in the order the
// module traced them (it traces them under the Detector's lock, so this is
// the order in which the counts changed), and its detection passes.
class SubscriptionLog {
 public:
  void Watch(ndhost::TraceSink& sink) {
    sink.SetCallback([this](const ndhost::TraceRecord& record) {
      std::lock_guard lock(m_Mutex);
      if (record.text.rfind(kPassPrefix, 0) == 0) {
        ++m_nPasses;
      } else if (record.text == kNewInet || record.text == kNewNet || record.text == kUnsubInet ||
                 record.text == kUnsubNet || record.text == kStopping) {
        m_vecLines.push_back(record.text);
      }
    });
  }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(m_Mutex);
    return m_vecLines;
  }
  int Passes() const {
    std::lock_guard lock(m_Mutex);
    return m_nPasses;
  }

 private:
  mutable std::mutex m_Mutex;
  std::vector<std::string> m_vecLines;
  int m_nPasses = 0;
};

struct Replay {
  int net = 0, inet = 0;
  int stops = 0;
  std::string fault;  // empty when every stop came exactly where the counts reached zero
};

// Replays the counts from the traced lines: "Stopping detection..." must
// follow exactly the unsubscriptions after which both counts are zero.
Replay ReplaySubscriptions(const std::vector<std::string>& lines) {
  Replay r;
  bool stopDue = false;
  for (size_t i = 0; i < lines.size() && r.fault.empty(); ++i) {
    const std::string& line = lines[i];
    if (stopDue) {
      if (line != kStopping) r.fault = "no stop after line " + std::to_string(i - 1) + " with both counts 0";
      ++r.stops;
      stopDue = false;
      continue;
    }
    if (line == kStopping) {
      r.fault = "stop at line " + std::to_string(i) + " with counts net " + std::to_string(r.net) +
                ", inet " + std::to_string(r.inet);
    } else if (line == kNewInet) {
      ++r.inet;
    } else if (line == kNewNet) {
      ++r.net;
    } else {
      (line == kUnsubInet ? r.inet : r.net) -= 1;
      stopDue = r.inet == 0 && r.net == 0;
    }
  }
  if (stopDue && r.fault.empty()) r.fault = "no stop after the last unsubscription";
  return r;
}

// What the clients saw: any answer outside the expected ones is counted.
struct ClientTally {
  std::atomic<long> calls{0};
  std::atomic<long> unexpected{0};
  std::atomic<long> afterClose{0};  // calls the host refused because the object was closing
};

// One client: random calls until told to stop; subscriptions it made are
// undone in the end when `balance` is set. `closing` tells it that the host
// may now answer errPARAMETER_INVALID.
void Client(ndhost::Host& host, void* object, uint32_t seed, const std::atomic<bool>& stop,
            const std::atomic<bool>& closing, bool balance, ClientTally& tally) {
  std::mt19937 random(seed);
  std::vector<hostapi::tBOOL> held;  // this client's subscriptions, most recent last
  auto judge = [&](tERROR result) {
    ++tally.calls;
    if (result == 0) return true;
    if (result == hostapi::errPARAMETER_INVALID && closing) {
      ++tally.afterClose;
    } else {
      ++tally.unexpected;
    }
    return false;
  };
  while (!stop) {
    switch (random() % 4) {
      case 0: {
        const hostapi::tBOOL inet = random() % 2;
        if (judge(host.Subscribe(object, inet))) held.push_back(inet);
        break;
      }
      case 1:
        if (!held.empty()) {
          judge(host.Unsubscribe(object, held.back()));
          held.pop_back();
        }
        break;
      case 2:
        judge(host.IsInetAvailable(object));  // the server listens: always reachable
        break;
      default: {
        hostapi::tDWORD time = 0;
        judge(host.GetLastIpAddrChange(object, &time));
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
  }
  while (balance && !held.empty()) {
    judge(host.Unsubscribe(object, held.back()));
    held.pop_back();
  }
}

class Stress : public ndtest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ndtest::fake::Install(libraries);
    ndtest::fake::wininet.Answer(win32::TRUE, win32::INTERNET_CONNECTION_LAN);
    policy.Set({.urls = {server.Url()}, .probeFlags = hostapi::pfConnect});
    LoadModule();
    seed = static_cast<uint32_t>(EnvNumber("NETDETECT_STRESS_SEED", std::random_device{}()));
    budget = std::chrono::seconds(EnvNumber("NETDETECT_STRESS_SECONDS", 4));
    std::printf("stress seed %u, %lld s\n", seed, static_cast<long long>(budget.count()));
  }

  void TearDown() override {
    host.traces().SetCallback(nullptr);
    ModuleTest::TearDown();
  }

  // Rounds until the budget is spent; `round` gets its number.
  void Repeat(const std::function<void(int)>& round) {
    const auto end = Clock::now() + budget;
    int rounds = 0;
    do {
      const std::string name = "round " + std::to_string(rounds) + ", seed " + std::to_string(seed);
      RunBounded(
          [&] {
            SCOPED_TRACE(name);
            round(rounds);
          },
          kRoundBound, name);
      ExpectNothingLeft();
      host.traces().Clear();
      ++rounds;
    } while (Clock::now() < end && !HasFailure());
    std::printf("%d rounds, %ld calls by %d clients, %ld refused while closing, %d passes, "
                "%d server connections\n",
                rounds, tally.calls.load(), kClients, tally.afterClose.load(), passes,
                server.Accepted());
    EXPECT_EQ(tally.unexpected, 0) << "calls with an unexpected answer";
    EXPECT_GT(passes, 0) << "DetectionThread never ran a pass";
  }

  // After ObjectClose: no block, no record, no thread or event, no Windows
  // Sockets reference of the closed object.
  void ExpectNothingLeft() {
    EXPECT_EQ(host.openObjects(), 0u);
    EXPECT_EQ(host.heap().Stats().blocksOutstanding, 0u) << "host-heap blocks left";
    EXPECT_EQ(host.heap().Stats().invalidReleases, 0u);
    EXPECT_EQ(host.recordStats().liveHostRecords, 0u);
    EXPECT_EQ(host.recordStats().lentRecords, 0u);
    EXPECT_EQ(win32::test::OpenHandleCount(), 0) << "kernel handles left";
    EXPECT_EQ(win32::test::WsaRefCount(), 0) << "Windows Sockets references left";
  }

  // Starts the clients on `object`.
  std::vector<std::thread> StartClients(void* object, int round, bool balance) {
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      const uint32_t clientSeed = seed + static_cast<uint32_t>(round * kClients + i);
      clients.emplace_back(Client, std::ref(host), object, clientSeed, std::cref(stopClients),
                           std::cref(closing), balance, std::ref(tally));
    }
    return clients;
  }

  ndtest::RecordingServer server{{}};
  ndhost::PolicyAnswerer policy{host};
  uint32_t seed = 0;
  std::chrono::seconds budget{4};
  ClientTally tally;
  std::atomic<bool> stopClients{false};
  std::atomic<bool> closing{false};
  int passes = 0;
};

// Balanced clients, joined; then the counts are proved zero (one more
// network subscription and its removal stop detection), an Internet
// subscription starts a pass and the object is closed at a random point of
// it, without that subscription ever being removed.
TEST_F(Stress, BalancedClientsKeepTheCountsAndCloseEndsAPassInFlight) {
  Repeat([&](int round) {
    std::mt19937 random(seed ^ static_cast<uint32_t>(round));
    void* object = NewObject();
    SubscriptionLog log;
    log.Watch(host.traces());

    stopClients = false;
    std::vector<std::thread> clients = StartClients(object, round, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 250));
    stopClients = true;
    for (std::thread& client : clients) client.join();

    const Replay during = ReplaySubscriptions(log.Lines());
    EXPECT_EQ(during.fault, "");
    EXPECT_EQ(during.net, 0);
    EXPECT_EQ(during.inet, 0);

    // The counts are both zero: a network subscription and its removal stop
    // detection once more.
    EXPECT_EQ(host.Subscribe(object, 0), 0);
    EXPECT_EQ(host.Unsubscribe(object, 0), 0);
    const Replay proved = ReplaySubscriptions(log.Lines());
    EXPECT_EQ(proved.fault, "");
    EXPECT_EQ(proved.stops, during.stops + 1);

    // One more subscriber, never removed: a new pass (with its sweep) starts,
    // and no stop follows.
    EXPECT_EQ(host.Subscribe(object, 1), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    const std::vector<std::string> lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kNewInet);
    EXPECT_EQ(host.CloseObject(object), 0);
    passes += log.Passes();
    host.traces().SetCallback(nullptr);
  });
}

// The object is closed while the clients are still calling: the host lets
// the calls in progress end before ObjectClose runs and refuses later ones.
TEST_F(Stress, CloseWhileClientsAreMidCall) {
  Repeat([&](int round) {
    std::mt19937 random(seed ^ static_cast<uint32_t>(round));
    void* object = NewObject();
    SubscriptionLog log;
    log.Watch(host.traces());

    stopClients = false;
    closing = false;
    std::vector<std::thread> clients = StartClients(object, round, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200));
    closing = true;
    EXPECT_EQ(host.CloseObject(object), 0);
    // Calls keep coming for a moment after the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 5));
    stopClients = true;
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(ReplaySubscriptions(log.Lines()).fault, "");
    passes += log.Passes();
    host.traces().SetCallback(nullptr);
  });
}

// The close that the mid-call rounds race, made certain: a call is held
// inside the host's answer to the module's URL request while the object is
// closed from another thread. ObjectClose (ndtest::TraceText(ndtest::trace::kFinishing)) waits for
// the call, a call that comes meanwhile is refused, and both end once the
// held one is let go.
TEST_F(Stress, CloseObjectWaitsForTheCallInProgress) {
  void* object = NewObject();
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, release = false;
  const auto handler = host.messages().Add([&](const ndhost::Message& message) {
    if (message.msgId != hostapi::pm_GET_INET_SERVER_URLS) return tERROR(0);
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return tERROR(0);
  });

  RunBounded(
      [&] {
        tERROR inCall = 1;
        std::thread caller([&] { inCall = host.IsInetAvailable(object); });
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return held; });
        }
        std::thread closer([&] { EXPECT_EQ(host.CloseObject(object), 0); });
        // Refused as soon as the close has begun.
        while (host.Subscribe(object, 0) == 0) {
          const tERROR undone = host.Unsubscribe(object, 0);
          if (undone != 0) {
            EXPECT_EQ(undone, hostapi::errPARAMETER_INVALID);
            break;  // the close began between the two
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(host.IsInetAvailable(object), hostapi::errPARAMETER_INVALID);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kFinishing)), 0) << "ObjectClose ran under a call";
        {
          std::lock_guard lock(mutex);
          release = true;
          changed.notify_all();
        }
        caller.join();
        closer.join();
        EXPECT_EQ(inCall, 0);
        EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kFinishing)), 1);
      },
      kRoundBound, "close under a held call");
  host.messages().Remove(handler);
  ExpectNothingLeft();
}

}  // namespace

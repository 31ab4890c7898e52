// A whole IsInetAvailable, and a whole detection pass, with each of the C++
// allocations made on their thread refused in turn (the module's own strings
// and vectors, and the platform layer's; the host stand-in's own work runs
// with the refusals paused, see paused_host.h). No
// exception may reach the host, the thread must go on to its pause, and
// closing and unloading must leave nothing behind.
//
// The servers: one refuses connections, one accepts them, one is a name that
// resolves; so a clean run finds the Internet, and the sweep goes through
// resolution, the connection probes, the host's three requests and their
// records.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <host/host.h>
#include <host/policy.h>
#include <hostapi/errors.h>
#include <hostapi/netdetect.h>
#include <win32/test_seams.h>
#include <win32/wininet.h>

#include "plugin/entry_point.h"
#include "plugin/netdetect_methods.h"
#include "paused_host.h"
#include "refusing_new.h"
#include "support/fake_system.h"
#include "support/recording_server.h"
#include "support/tcp_peers.h"
#include "support/trace_text.h"

namespace {

using hostapi::tERROR;

constexpr auto kBound = std::chrono::seconds(10);
// The fixed end of the trace of a caught exception, after its two values.
const std::string kCaughtTail = [] {
  const std::string format = ndtest::trace::kCaughtAtEntry.format;
  return format.substr(format.rfind("%s") + 2);
}();

// One host with the module attached, an object over the fake connection
// state (a LAN), and a policy that names the three servers.
// With `realAddressChanges`, the layer's own NotifyAddrChange and
// CancelIPChangeNotify stay in place of the fake ones.
class ModuleRun {
 public:
  explicit ModuleRun(const ndtest::RecordingServer& server, bool realAddressChanges = false)
      : m_Policy(m_Host, Servers(server)) {
    const win32::HMODULE builtin = win32::LoadLibraryA("iphlpapi.dll");
    const win32::FARPROC notify = win32::GetProcAddress(builtin, "NotifyAddrChange");
    const win32::FARPROC cancel = win32::GetProcAddress(builtin, "CancelIPChangeNotify");
    win32::FreeLibrary(builtin);
    ndtest::fake::Install(m_Libraries);
    if (realAddressChanges) {
      m_Libraries.SetFunction("iphlpapi.dll", "NotifyAddrChange", notify);
      m_Libraries.SetFunction("iphlpapi.dll", "CancelIPChangeNotify", cancel);
    }
    ndtest::fake::wininet.Answer(win32::TRUE, win32::INTERNET_CONNECTION_LAN);
    m_Host.messages().Add([this](const ndhost::Message& message) {
      if (message.msgId == hostapi::pm_NETWORK_AVAILABLE) {
        // On the object's own thread: the Detector goes to the ended list.
        if (closeOnReport.exchange(false)) {
          EXPECT_EQ(m_Host.CloseObject(object), 0);
          object = nullptr;
        }
        std::lock_guard lock(m_Mutex);
        ++m_NetworkAvailable;
        m_Reported.notify_all();
      }
      return hostapi::tERROR(0);
    });
    m_Host.Attach(&NetDetectEntryPoint);
    m_Paused.emplace(m_Host);
    EXPECT_EQ(m_Host.CallEntry(hostapi::kReasonLoad).returned, 1);
    object = m_Host.CreateObject().object;
    EXPECT_NE(object, nullptr);
    if (object != nullptr) m_Paused->Object(object);
  }

  // Level-200 traces of a caught exception.
  int Caught() const {
    int n = 0;
    for (const ndhost::TraceRecord& r : const_cast<ndhost::Host&>(m_Host).traces().Records()) {
      if (r.text.ends_with(kCaughtTail)) {
        EXPECT_EQ(r.level, 200u) << r.text;
        ++n;
      }
    }
    return n;
  }

  int Traced(const hostapi::tTraceText& text) const {
    int n = 0;
    for (const std::string& t : const_cast<ndhost::Host&>(m_Host).traces().Texts()) n += t == text.format;
    return n;
  }

  // Waits (bounded) for a detection pass to end.
  bool PassEnded() const {
    const std::string head = ndtest::TraceHead(ndtest::trace::kPassStates);
    const auto until = std::chrono::steady_clock::now() + kBound;
    for (;;) {
      for (const std::string& t : const_cast<ndhost::Host&>(m_Host).traces().Texts()) {
        if (t.rfind(head, 0) == 0) return true;
      }
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Waits (bounded) for a "network available" message.
  bool NetworkReported() {
    std::unique_lock lock(m_Mutex);
    return m_Reported.wait_for(lock, kBound, [this] { return m_NetworkAvailable > 0; });
  }

  ndhost::Host& host() { return m_Host; }

  // Closes and unloads; nothing of the module may be left.
  void Finish() {
    if (object != nullptr) {
      EXPECT_EQ(m_Host.CloseObject(object), 0);
    }
    m_Host.Unload();
    EXPECT_EQ(m_Host.heap().Stats().blocksOutstanding, 0u) << "host-heap blocks left";
    const ndhost::RecordStats records = m_Host.recordStats();
    EXPECT_EQ(records.liveHostRecords, 0u) << "host records left";
    EXPECT_EQ(records.lentRecords, 0u) << "references to module records left with the host";
    EXPECT_EQ(win32::test::OpenHandleCount(), 0) << "kernel handles left";
    EXPECT_EQ(win32::test::WsaRefCount(), 0) << "Windows Sockets references left";
  }

  void* object = nullptr;
  // The first "network available" handler closes the object.
  std::atomic<bool> closeOnReport{false};

 private:
  static ndhost::Policy Servers(const ndtest::RecordingServer& server) {
    ndhost::Policy policy;
    policy.urls = {"http://127.0.0.1:" + std::to_string(ndtest::ClosedLoopbackPort()) + "/",
                   "http://localhost:" + std::to_string(ndtest::ClosedLoopbackPort()) + "/x",
                   "http://127.0.0.1:" + std::to_string(server.port()) + "/"};
    policy.probeFlags = hostapi::pfConnect;
    return policy;
  }

  win32::test::FakeLibraries m_Libraries;
  std::mutex m_Mutex;
  std::condition_variable m_Reported;
  int m_NetworkAvailable = 0;  // guarded by m_Mutex
  // Outlives the host, whose end may still call the module, which calls
  // through these tables.
  std::optional<ndtest::alloc::PausedHost> m_Paused;
  ndhost::Host m_Host;
  ndhost::PolicyAnswerer m_Policy;
};

TEST(IsInetAvailableAllocations, EachRefusalIsAnsweredWithACodeAndLeavesNothingBehind) {
  ndtest::RecordingServer server({});
  int caught = 0;
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
    ModuleRun run(server);
    tERROR result = 1;
    bool threw = false;
    ndtest::alloc::Refuse(n);
    try {
      result = IsInetAvailable(run.object);
    } catch (...) {
      threw = true;
    }
    const bool refused = ndtest::alloc::StopRefusing() >= n;
    EXPECT_FALSE(threw) << "an exception reached the host";
    if (refused) {
      EXPECT_TRUE(result == 0 || result == hostapi::errINET_NOT_AVAILABLE) << result;
    } else {
      EXPECT_EQ(result, 0) << "the server that accepts is found";
    }
    caught += run.Caught();
    // The object still answers (what an initialisation refused half way
    // left out, such as a library, stays out).
    const tERROR again = IsInetAvailable(run.object);
    EXPECT_TRUE(again == 0 || again == hostapi::errINET_NOT_AVAILABLE) << again;
    run.Finish();
    if (!refused) break;
  }
  EXPECT_GT(caught, 0) << "no refusal reached the method's catch";
}

// The window of refusals on DetectionThread: opened as it begins its first
// pass (its first run wait, for two handles without a time limit), closed as
// it begins that pass's pause (the first timed wait). The wait observer is a
// plain function called on the waiting threads, so its state lives here.
struct PassWindow {
  std::atomic<uint64_t> refuse{0};
  std::mutex mutex;
  std::condition_variable paused;
  bool opened = false;
  bool closed = false;
  uint64_t allocations = 0;
};
PassWindow g_Window;
thread_local bool t_inWindow = false;

void OpenAndCloseTheWindow(win32::DWORD count, const win32::HANDLE*, win32::DWORD milliseconds) {
  std::lock_guard lock(g_Window.mutex);
  if (!g_Window.opened && count == 2 && milliseconds == win32::INFINITE) {
    g_Window.opened = true;
    t_inWindow = true;
    ndtest::alloc::Refuse(g_Window.refuse.load());
  } else if (t_inWindow && milliseconds != win32::INFINITE && milliseconds != 0) {
    t_inWindow = false;
    g_Window.allocations = ndtest::alloc::StopRefusing();
    g_Window.closed = true;
    g_Window.paused.notify_all();
  }
}

TEST(DetectionPassAllocations, EachRefusalEndsThePassNotTheThreadAndLeavesNothingBehind) {
  ndtest::RecordingServer server({});
  win32::test::WaitObserverScope observer(&OpenAndCloseTheWindow);
  int caught = 0;
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of the pass refused");
    {
      std::lock_guard lock(g_Window.mutex);
      g_Window.opened = g_Window.closed = false;
      g_Window.refuse = n;
    }
    ModuleRun run(server);
    EXPECT_EQ(Subscribe(run.object, 1), 0);
    uint64_t allocations = 0;
    {
      std::unique_lock lock(g_Window.mutex);
      ASSERT_TRUE(g_Window.paused.wait_for(lock, kBound, [] { return g_Window.closed; }))
          << "the thread did not reach its pause";
      allocations = g_Window.allocations;
    }
    const bool refused = allocations >= n;
    caught += run.Caught();
    run.Finish();
    if (!refused) {
      EXPECT_GT(n, 1u);
      break;
    }
  }
  EXPECT_GT(caught, 0) << "no refusal reached the pass's catch";
}

}  // namespace

namespace {

// The entries of a client thread, each called with each of its
// allocations refused in turn, after the clean steps that lead to it. Each
// answers 0 or its failure code; then a Subscribe starts detection, on one
// thread, and closing leaves nothing behind. (A library whose load was
// refused stays out, as a missing one does: the pass may then find no
// network to report.) IsInetAvailable and ObjectInit have sweeps of their
// own above and in object_init_alloc_test.cpp; ObjectClose and the unload
// below; the detection thread's pass above, its pause and end below; the
// watcher thread, the link table and the layer's calls in
// platform_alloc_test.cpp. A new entry or thread joins one of these tables.
struct ClientEntry {
  const char* name;
  std::function<void(void* object)> before;
  std::function<tERROR(void* object)> call;
  std::vector<tERROR> failures;  // the codes a refusal may be answered with
};

TEST(ClientEntryAllocations, EachRefusalLeavesOneThreadAndASubscribeThatStartsDetection) {
  hostapi::tDWORD time = 0;
  const ClientEntry entries[] = {
      {"first Subscribe", [](void*) {}, [](void* o) { return Subscribe(o, 0); }, {hostapi::errNO_ROOM}},
      {"Subscribe while detecting", [](void* o) { Subscribe(o, 0); },
       [](void* o) { return Subscribe(o, 1); }, {hostapi::errNO_ROOM}},
      {"Unsubscribe", [](void* o) { Subscribe(o, 0); }, [](void* o) { return Unsubscribe(o, 0); },
       {hostapi::errNO_ROOM}},
      {"GetLastIpAddrChange", [](void*) {},
       [&time](void* o) { return GetLastIpAddrChangeMethod(o, &time); },
       // A block refused, or the table's reading (ERROR_NOT_ENOUGH_MEMORY, a
       // system error the module does not list).
       {hostapi::errBUFFER_TOO_SMALL, hostapi::errNO_TRACE}},
  };
  ndtest::RecordingServer server({});
  for (const ClientEntry& entry : entries) {
    SCOPED_TRACE(entry.name);
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
      ModuleRun run(server);
      entry.before(run.object);
      tERROR result = 1;
      bool threw = false;
      ndtest::alloc::Refuse(n);
      try {
        result = entry.call(run.object);
      } catch (...) {
        threw = true;
      }
      const bool refused = ndtest::alloc::StopRefusing() >= n;
      EXPECT_FALSE(threw) << "an exception reached the host";
      EXPECT_TRUE(result == 0 || (refused && std::count(entry.failures.begin(), entry.failures.end(), result)))
          << result;
      EXPECT_EQ(Subscribe(run.object, 0), 0);
      EXPECT_TRUE(run.PassEnded()) << "detection never ran";
      EXPECT_EQ(run.Traced(ndtest::trace::kThreadStarted), 1) << "detection threads";
      run.Finish();
      EXPECT_EQ(run.Traced(ndtest::trace::kThreadFinished), 1);
      if (!refused) break;
    }
  }
}

// The entries that end what the client entries made, each called with each
// of its allocations refused in turn, with the layer's own address-change
// notice: ObjectClose while the detection thread runs, and the module's
// unload reason when a handler closed its object on
// the object's own thread (the unload then ends that Detector). Each answers
// its success or failure code, no exception reaches the host, the thread
// ends, and nothing is left.
struct EndingEntry {
  const char* name;
  bool closeFromHandler;  // before the call: a handler closes the object
  std::function<tERROR(ModuleRun& run)> call;
  tERROR success;
  tERROR failure;
};

TEST(EndingEntryAllocations, EachRefusalEndsTheThreadAndLeavesNothingBehind) {
  const EndingEntry entries[] = {
      {"ObjectClose while detecting", false,
       [](ModuleRun& run) {
         const tERROR result = ObjectClose(run.object);
         run.host().CloseObject(run.object);  // the host's part: its memory
         run.object = nullptr;
         return result;
       },
       0, hostapi::errNO_ROOM},
      {"unload after a close from the object's own handler", true,
       [](ModuleRun& run) {
         hostapi::tDWORD result = 0;
         return tERROR(NetDetectEntryPoint(run.host().root(), hostapi::kReasonUnload, &result));
       },
       1, 0},
  };
  ndtest::RecordingServer server({});
  for (const EndingEntry& entry : entries) {
    SCOPED_TRACE(entry.name);
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
      ModuleRun run(server, true);
      run.closeOnReport = entry.closeFromHandler;
      EXPECT_EQ(Subscribe(run.object, 0), 0);
      EXPECT_TRUE(run.NetworkReported());
      EXPECT_TRUE(run.PassEnded());
      tERROR result = 1;
      bool threw = false;
      ndtest::alloc::Refuse(n);
      try {
        result = entry.call(run);
      } catch (...) {
        threw = true;
      }
      const bool refused = ndtest::alloc::StopRefusing() >= n;
      EXPECT_FALSE(threw) << "an exception reached the host";
      EXPECT_TRUE(result == entry.success || (refused && result == entry.failure)) << result;
      run.Finish();
      EXPECT_EQ(run.Traced(ndtest::trace::kThreadStarted), 1) << "detection threads";
      EXPECT_EQ(run.Traced(ndtest::trace::kThreadFinished), 1);
      if (!refused) break;
    }
  }
}

// The window of refusals on DetectionThread from its first pause to its
// end: opened at its first timed wait, left open while the object is closed,
// and closed at the thread's next wait, the one for its cancelled request,
// after which it only traces its end (the host's work, which the module's
// import of the trace function, resolved once per process, may reach without
// the refusals paused) and returns.
struct EndWindow {
  std::atomic<uint64_t> refuse{0};
  std::atomic<bool> opened{false};
  std::atomic<uint64_t> allocations{0};
};
EndWindow g_End;
thread_local bool t_inEndWindow = false;

void OpenTheEndWindow(win32::DWORD, const win32::HANDLE*, win32::DWORD milliseconds) {
  if (t_inEndWindow) {
    t_inEndWindow = false;
    g_End.allocations = ndtest::alloc::StopRefusing();
  } else if (!g_End.opened && milliseconds != win32::INFINITE && milliseconds != 0) {
    g_End.opened = true;
    t_inEndWindow = true;
    ndtest::alloc::Refuse(g_End.refuse.load());
  }
}

TEST(DetectionEndAllocations, EachRefusalFromThePauseToTheEndLeavesNothingBehind) {
  ndtest::RecordingServer server({});
  win32::test::WaitObserverScope observer(&OpenTheEndWindow);
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " after the pause refused");
    g_End.opened = false;
    g_End.allocations = 0;
    g_End.refuse = n;
    ModuleRun run(server, true);
    EXPECT_EQ(Subscribe(run.object, 0), 0);
    EXPECT_TRUE(run.NetworkReported());
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (!g_End.opened && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(g_End.opened) << "the thread did not reach its pause";
    run.Finish();
    EXPECT_EQ(run.Traced(ndtest::trace::kThreadFinished), 1);
    if (g_End.allocations < n) break;
  }
}

}  // namespace

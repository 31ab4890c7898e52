// The order in which a closing Detector gives back what it holds, read from
// one log of its traces and of the platform's releases: the finish event
// ends the thread, which is waited for and closed, then the four events are
// closed, the libraries freed (connection state, network alive, dial-up,
// address changes) and Windows Sockets cleaned up, all between "Finishing..." and "Finished"; the
// object's own library goes after its Detector.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/netdetect.h>
#include <hostapi/trace_texts.h>
#include <win32/test_seams.h>
#include <win32/wininet.h>

#include "support/deadline.h"
#include "support/detection_fixture.h"

namespace {

using ndtest::fake::wininet;

// Written by the host's trace callback, the platform's observers and the
// test; the observers are plain functions, so the log lives here.
struct ReleaseLog {
  std::mutex mutex;
  bool recording = false;                        // from the close on
  std::map<win32::HANDLE, std::string> roles;  // handle -> what it is
  std::vector<std::string> entries;

  void Add(std::string entry) {
    std::lock_guard lock(mutex);
    if (recording) entries.push_back(std::move(entry));
  }
  void Name(win32::HANDLE handle, const char* role) {
    std::lock_guard lock(mutex);
    roles.emplace(handle, role);
  }
  bool Named(const std::string& role) {
    std::lock_guard lock(mutex);
    for (const auto& [handle, named] : roles) {
      if (named == role) return true;
    }
    return false;
  }
  std::string RoleOf(win32::HANDLE handle) {
    std::lock_guard lock(mutex);
    auto found = roles.find(handle);
    return found != roles.end() ? found->second : "unknown";
  }
};
ReleaseLog g_Log;

// The thread waits for (finish, run) without a time-out and for (finish,
// refresh), or (finish, address change, refresh) while a notice is pending,
// with one; the destructor waits for the thread alone, for ever.
void NameWaitedHandles(win32::DWORD count, const win32::HANDLE* handles,
                       win32::DWORD milliseconds) {
  if (count == 2 || count == 3) {
    g_Log.Name(handles[0], "finish event");
    if (count == 3) g_Log.Name(handles[1], "address-change event");
    g_Log.Name(handles[count - 1],
               milliseconds == win32::INFINITE ? "run event" : "refresh event");
  } else if (count == 1 && milliseconds == win32::INFINITE) {
    g_Log.Name(handles[0], "thread");
  }
}

void LogRelease(const char* call, win32::HANDLE handle, const char* library) {
  const std::string what = library != nullptr ? library : handle != nullptr ? g_Log.RoleOf(handle) : "";
  g_Log.Add(what.empty() ? std::string(call) : std::string(call) + " " + what);
}

class DetectorRelease : public ndtest::DetectionTest {
 protected:
  void SetUp() override {
    DetectionTest::SetUp();
    {
      std::lock_guard lock(g_Log.mutex);
      g_Log.recording = false;
      g_Log.roles.clear();
      g_Log.entries.clear();
    }
    m_NamingObserver.emplace(&NameWaitedHandles);
    m_ReleaseObserver.emplace(&LogRelease);
    host.traces().SetCallback([](const ndhost::TraceRecord& record) {
      for (const hostapi::tTraceText& text :
           {hostapi::trace::kFinishing, hostapi::trace::kThreadFinished, hostapi::trace::kFinished}) {
        if (record.text == text.format) g_Log.Add("trace " + record.text.substr(5));
      }
    });
  }
  void TearDown() override {
    m_ReleaseObserver.reset();
    host.traces().SetCallback(nullptr);
    DetectionTest::TearDown();
  }

  // Replace the fixture's wait observer for the test: it names the handles
  // the thread waits on.
  std::optional<win32::test::WaitObserverScope> m_NamingObserver;
  std::optional<win32::test::ReleaseObserverScope> m_ReleaseObserver;

  std::vector<std::string> CloseAndReadTheLog() {
    {
      std::lock_guard lock(g_Log.mutex);
      g_Log.recording = true;
    }
    Close();
    std::lock_guard lock(g_Log.mutex);
    g_Log.recording = false;
    return g_Log.entries;
  }
};

std::vector<std::string> Expected(const std::vector<std::string>& libraries) {
  std::vector<std::string> expected = {
      "trace Finishing...",       "trace DetectionThread finished", "CloseHandle thread",
      "CloseHandle finish event", "CloseHandle run event",          "CloseHandle refresh event",
      "CloseHandle address-change event",
  };
  for (const std::string& library : libraries) expected.push_back("FreeLibrary " + library);
  expected.push_back("FreeLibrary iphlpapi.dll");  // the Detector's, for address changes
  expected.push_back("WSACleanup");
  expected.push_back("trace Finished");
  // ObjectClose then unloads the library of the address table.
  expected.push_back("FreeLibrary iphlpapi.dll");
  return expected;
}

// Only what was loaded is freed, always in the same order: the dial-up
// library is loaded by the first count of an Internet decision on a modem,
// and the network-alive library is never loaded on the 9x platform.
TEST_F(DetectorRelease, TheThreadEndsBeforeItsEventsCloseAndTheLibrariesGoBeforeWindowsSockets) {
  struct Case {
    const char* what;
    bool ninetyFive;
    hostapi::tBOOL inet;
    std::vector<std::string> freed;
  };
  const Case cases[] = {
      {"Internet events on a modem", false, 1, {"wininet.dll", "sensapi.dll", "rasapi32.dll"}},
      {"network events", false, 0, {"wininet.dll", "sensapi.dll"}},
      {"network events on the 9x platform", true, 0, {"wininet.dll"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<win32::test::FakeVersion> version;
    if (c.ninetyFive) version.emplace(win32::VER_PLATFORM_WIN32_WINDOWS, 4, 10);
    if (object == nullptr) object = NewObject();
    wininet.Answer(win32::TRUE, win32::INTERNET_CONNECTION_MODEM);
    ASSERT_EQ(host.Subscribe(object, c.inet), 0);
    // The thread has made its first pass (for Internet events it counted the
    // dial-up connections in it) once it pauses, which names the refresh
    // and address-change events; the close ends that pause.
    ASSERT_TRUE(ndtest::WaitUntil([] { return g_Log.Named("address-change event"); }, 10000));
    EXPECT_EQ(CloseAndReadTheLog(), Expected(c.freed));
    EXPECT_EQ(win32::test::OpenHandleCount(), 0);
    EXPECT_EQ(win32::test::WsaRefCount(), 0);
    version.reset();
    {
      std::lock_guard lock(g_Log.mutex);
      g_Log.roles.clear();
      g_Log.entries.clear();
    }
  }
}

}  // namespace

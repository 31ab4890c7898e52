/*
 * Turns what a loaded module's threads do into counts that a test can wait on. Passes are found by
 * searching the trace texts afresh, message ids are stored by a host handler under
 * m_MessagesMutex, and waits go into the file-wide waitLog. The WaitFor methods poll the matching
 * count through WaitUntil. Pauses, run waits and messages add up from SetUp on, so the count given
 * to their waits is a total.
 */
#include "support/detection_fixture.h"

#include <algorithm>
#include <mutex>

#include <hostapi/netdetect.h>
#include <win32/iphlpapi.h>
#include <win32/registry_seams.h>
#include <win32/test_seams.h>

#include "support/deadline.h"
#include "support/trace_text.h"

namespace ndtest {
namespace {

const std::string kPassPrefix = ndtest::TraceHead(ndtest::trace::kPassStates);

// The wait observer is a plain function called on the waiting threads, so
// what it records lives here, under its own lock.
struct WaitLog {
  std::mutex mutex;
  std::vector<win32::DWORD> pauses;
  int runWaits = 0;
};
WaitLog waitLog;

// A wait on 2 handles with INFINITE counts as a run wait, one on 3 handles with 100 is stored as a
// pause of 100, and a wait on a single handle leaves no record.
void ObserveWait(win32::DWORD count, const win32::HANDLE* /*handles*/, win32::DWORD milliseconds) {
  // The run wait is for two events; the pause for two, or three while a
  // notice of address changes is pending.
  std::lock_guard<std::mutex> lock(waitLog.mutex);
  if (count == 2 && milliseconds == win32::INFINITE) {
    ++waitLog.runWaits;
  } else if ((count == 2 || count == 3) && milliseconds != win32::INFINITE) {
    waitLog.pauses.push_back(milliseconds);
  }
}

}  // namespace

void DetectionTest::SetUp() {
  ModuleTest::SetUp();
  fake::Install(libraries);
  {
    // waitLog outlives the single test, so what the previous one recorded is cleared before the
    // observer is installed.
    std::lock_guard<std::mutex> lock(waitLog.mutex);
    waitLog.pauses.clear();
    waitLog.runWaits = 0;
  }
  // Observer and message handler go in before LoadModule and NewObject, so that the first waits
  // and messages of the module are recorded.
  m_WaitObserver.emplace(&ObserveWait);
  // Answers 0 to every request: the URL request then yields an empty list.
  m_nHandlerId = host.messages().Add([this](const ndhost::Message& message) {
    if (message.msgClass == hostapi::NetDetectMsgClass) {
      std::lock_guard<std::mutex> lock(m_MessagesMutex);
      m_vecMessageIds.push_back(message.msgId);
    }
    return hostapi::tERROR(0);
  });
  LoadModule();
  object = NewObject();
}

void DetectionTest::TearDown() {
  Close();
  host.messages().Remove(m_nHandlerId);
  ModuleTest::TearDown();
  // Reset only after the base TearDown, so that waits made up to the unloading of the module are
  // still observed.
  m_WaitObserver.reset();
}

void PollingDetectionTest::SetUp() {
  DetectionTest::SetUp();
  // Set after the base SetUp, because fake::Install resets every answer there.
  fake::addressChanges.answer = win32::ERROR_NOT_SUPPORTED;
}

void DetectionTest::Close() {
  // TearDown calls this again after a test that closed the object itself; the null pointer makes
  // that second call return at once.
  if (object == nullptr) return;
  host.CloseObject(object);
  object = nullptr;
}

int DetectionTest::Passes() const {
  std::vector<std::string> texts = Texts();
  return static_cast<int>(std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind(kPassPrefix, 0) == 0;
  }));
}

std::string DetectionTest::LastPass() const {
  std::vector<std::string> texts = Texts();
  auto last = std::find_if(texts.rbegin(), texts.rend(), [](const std::string& t) {
    return t.rfind(kPassPrefix, 0) == 0;
  });
  return last == texts.rend() ? std::string() : *last;
}

bool DetectionTest::WaitForPasses(int count, int timeoutMs) const {
  return WaitUntil([&] { return Passes() >= count; }, timeoutMs);
}

bool DetectionTest::WaitForMorePasses(int more, int timeoutMs) const {
  // Passes() is read once, before the wait: with 5 passes so far and more = 2 the target stays 7.
  return WaitForPasses(Passes() + more, timeoutMs);
}

int DetectionTest::Messages(hostapi::tDWORD msgId) const {
  std::lock_guard<std::mutex> lock(m_MessagesMutex);
  return static_cast<int>(std::count(m_vecMessageIds.begin(), m_vecMessageIds.end(), msgId));
}

std::vector<hostapi::tDWORD> DetectionTest::MessageIds() const {
  std::lock_guard<std::mutex> lock(m_MessagesMutex);
  return m_vecMessageIds;
}

bool DetectionTest::WaitForMessages(hostapi::tDWORD msgId, int count, int timeoutMs) const {
  return WaitUntil([&] { return Messages(msgId) >= count; }, timeoutMs);
}

std::vector<win32::DWORD> DetectionTest::Pauses() {
  std::lock_guard<std::mutex> lock(waitLog.mutex);
  return waitLog.pauses;
}

int DetectionTest::RunWaits() {
  std::lock_guard<std::mutex> lock(waitLog.mutex);
  return waitLog.runWaits;
}

bool DetectionTest::WaitForPauses(size_t count, int timeoutMs) {
  return WaitUntil([&] { return Pauses().size() >= count; }, timeoutMs);
}

bool DetectionTest::WaitForRunWaits(int count, int timeoutMs) {
  return WaitUntil([&] { return RunWaits() >= count; }, timeoutMs);
}

hostapi::tDWORD DetectionTest::LevelOf(const std::string& text) const {
  for (const ndhost::TraceRecord& r : const_cast<ndhost::Host&>(host).traces().Records()) {
    if (r.text == text) return r.level;
  }
  return 0;
}

}  // namespace ndtest

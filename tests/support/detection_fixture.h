// A loaded module with one NetDetect object over the fake connection-state
// libraries, for tests of the detection engine: it records the messages the
// module sends and the time-outs its threads wait with, and counts the
// detection passes by their trace.
//
// Passes are driven by what the fakes answer: while the network is not on
// the thread passes every 100 ms, so a test that changes an answer (or the
// tick count) waits for two more passes to be sure that a whole pass saw it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <hostapi/abi.h>
#include <win32/kernel.h>
#include <win32/registry_seams.h>
#include <win32/test_seams.h>

#include "support/fake_system.h"
#include "support/module_fixture.h"

namespace ndtest {

class DetectionTest : public ModuleTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Closes the object (the Detector and its thread end); once.
  void Close();

  // Detection passes so far, counted by their trace of the seven values.
  int Passes() const;
  // The latest such trace ("" before the first pass).
  std::string LastPass() const;
  // Waits (bounded) until Passes() reaches `count`.
  bool WaitForPasses(int count, int timeoutMs = 10000) const;
  // Waits for `more` passes after the current one.
  bool WaitForMorePasses(int more = 2, int timeoutMs = 10000) const;

  // Messages of the module's class with this id, sent so far.
  int Messages(hostapi::tDWORD msgId) const;
  // Ids of the module's messages in the order sent.
  std::vector<hostapi::tDWORD> MessageIds() const;
  bool WaitForMessages(hostapi::tDWORD msgId, int count, int timeoutMs = 10000) const;

  // Time-outs of the timed two-handle waits (the thread's pauses) and the
  // number of untimed two-handle waits (its run waits), in order.
  static std::vector<win32::DWORD> Pauses();
  static int RunWaits();
  static bool WaitForPauses(size_t count, int timeoutMs = 10000);
  static bool WaitForRunWaits(int count, int timeoutMs = 10000);

  // Level of the first trace with this text; 0 when there is none.
  hostapi::tDWORD LevelOf(const std::string& text) const;

  void* object = nullptr;
  // Registry values the test sets for the module; none at the start.
  win32::test::EmptyRegistry registry;

 private:
  mutable std::mutex m_MessagesMutex;
  std::vector<hostapi::tDWORD> m_vecMessageIds;
  uint64_t m_nHandlerId = 0;
  // Records the pauses and run waits from SetUp until the module is unloaded.
  std::optional<win32::test::WaitObserverScope> m_WaitObserver;
};

// For cases about the passes rather than the change notice: the fake
// NotifyAddrChange refuses, so the thread pauses 100 ms while the network is
// off (1 s with a notice armed) and a case that waits for several passes
// takes a fraction of a second.
class PollingDetectionTest : public DetectionTest {
 protected:
  void SetUp() override;
};

}  // namespace ndtest

// A host stand-in with the built module file loaded, for black-box tests.
//
// Every test that uses it ends with the module unloaded, no host-heap block
// outstanding, no kernel handle open (so every thread the module started has
// ended) and no Windows Sockets reference left.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <host/host.h>
#include <win32/test_seams.h>

namespace ndtest {

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the module file and delivers the load reason; fails the test when
  // the module does not load.
  void LoadModule();
  // Creates a NetDetect object; fails the test when none is made.
  void* NewObject();

  // Trace texts at or below `maxLevel`, in order.
  std::vector<std::string> Texts(hostapi::tDWORD maxLevel = 0xFFFFFFFF) const;
  // How many traces have exactly this text.
  int Count(const std::string& text) const;
  // Waits (bounded: a fault fails the test instead of hanging it) until at
  // least `times` traces have this text.
  bool WaitForTrace(const std::string& text, int times = 1, int timeoutMs = 10000) const;

  // The libraries the test changes; destroyed after the host has unloaded
  // the module, so that no thread of it runs over a library put back.
  win32::test::FakeLibraries libraries;
  ndhost::Host host;
};

}  // namespace ndtest

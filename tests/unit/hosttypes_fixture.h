// A host stand-in whose root object is the module's root for the length of a
// test, and the proof that every test of the host data types gives back each
// host-heap block and never hands the heap a block it did not give.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <host/host.h>

#include "hosttypes/host_string.h"
#include "hosttypes/host_string_vector.h"
#include "hostcalls/module_state.h"

class HostTypesTest : public ::testing::Test {
 protected:
  HostTypesTest() { SetRootObject(host_.root()); }
  ~HostTypesTest() override { SetRootObject(nullptr); }

  // Runs after the test body's locals are gone.
  void TearDown() override {
    const ndhost::HeapStats stats = host_.heap().Stats();
    EXPECT_EQ(stats.blocksOutstanding, 0u);
    EXPECT_EQ(stats.invalidReleases, 0u);
    EXPECT_EQ(host_.recordStats().liveHostRecords, 0u);
  }

  ndhost::HeapStats Heap() { return host_.heap().Stats(); }
  // Allocation requests so far, refused ones included.
  uint64_t Requests() { return Heap().requests; }

  void Set(cHostString& string, std::string_view utf8) {
    ASSERT_GE(host_.AssignString(*string.Raw(), utf8), 0);
  }
  std::string Read(const cHostString& string) const { return host_.ReadString(*string.Raw()); }
  void Set(cHostStringVector& vector, const std::vector<std::string>& items) {
    ASSERT_GE(host_.AssignUrls(*vector.Raw(), items), 0);
  }
  std::vector<std::string> Read(const cHostStringVector& vector) const {
    return host_.ReadUrls(*vector.Raw());
  }

  ndhost::Host host_;
};

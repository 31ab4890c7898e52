// Every module path that grows a block on the host heap, with each of its
// heap requests refused in turn, on the stand-in's heap, which frees the old
// block of a refused HostRealloc (hostapi/host.h: the caller no longer
// refers to it). Afterwards the old contents are either still in use and
// readable (a string keeps its text through a refusal) or the block went
// back exactly once; no block is left behind and none is freed twice or
// read after its release (the sanitizer builds see a read of a freed block).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <host/host.h>
#include <hostapi/errors.h>
#include <win32/iphlpapi.h>
#include <win32/test_seams.h>

#include "hostcalls/module_state.h"
#include "hosttypes/host_string.h"
#include "hosttypes/host_string_vector.h"
#include "hosttypes/mem_chunk.h"
#include "plugin/entry_point.h"
#include "plugin/ip_monitor.h"
#include "plugin/netdetect_methods.h"
#include "plugin/netdetect_object.h"

namespace {

using hostapi::tDWORD;

// The IP address table the system reports: `g_Entries` rows, each its own
// address.
tDWORD g_Entries = 1;
win32::DWORD WINAPI FakeGetIpAddrTable(win32::MIB_IPADDRTABLE* table, win32::DWORD* size,
                                       win32::BOOL) {
  const win32::DWORD needed = sizeof(tDWORD) + g_Entries * sizeof(win32::MIB_IPADDRROW);
  if (*size < needed) {
    *size = needed;
    return win32::ERROR_INSUFFICIENT_BUFFER;
  }
  table->dwNumEntries = g_Entries;
  for (tDWORD i = 0; i < g_Entries; ++i) table->table[i] = {0x0100000A + (i << 24), 1 + i};
  *size = needed;
  return win32::ERROR_SUCCESS;
}

class ReallocPaths;

// One path: builds what it grows (no refusal), grows it with the n-th heap
// request refused (0: none), checks what is left, and destroys it. Answers
// the requests the growth made.
struct Path {
  const char* name;
  uint64_t (*run)(ReallocPaths& t, uint64_t refuse);
};

class ReallocPaths : public ::testing::TestWithParam<Path> {
 public:
  void RefuseFromNow(uint64_t n) {
    if (n != 0) host.heap().RefuseNth(n);
  }
  uint64_t Requests() { return host.heap().Stats().requests; }
  std::string Read(const cHostString& s) { return host.ReadString(*s.Raw()); }

  win32::test::FakeLibraries libraries;  // outlives the host, which unloads first
  ndhost::Host host;

 protected:
  void SetUp() override {
    libraries.SetFunction("iphlpapi.dll", "GetIpAddrTable",
                                    win32::test::Fn(&FakeGetIpAddrTable));
    host.Attach(&NetDetectEntryPoint);
    ASSERT_EQ(host.CallEntry(hostapi::kReasonLoad).returned, 1);
  }
  void TearDown() override { host.Unload(); }
};

uint64_t GrowHostString(ReallocPaths& t, uint64_t refuse) {
  cHostString s;
  EXPECT_GE(t.host.AssignString(*s.Raw(), "abc"), 0);
  cHostString longer;
  EXPECT_GE(t.host.AssignString(*longer.Raw(), std::string(300, 'x')), 0);
  const uint64_t before = t.Requests();
  t.RefuseFromNow(refuse);
  const bool grown = s.AssignSub(longer, 0, hostapi::kWholeString) == 0;
  t.host.heap().AcceptAll();
  EXPECT_EQ(t.Read(s), grown ? std::string(300, 'x') : "abc") << "the old block is still the text";
  return t.Requests() - before;
}

uint64_t GrowVector(ReallocPaths& t, uint64_t refuse) {
  cHostStringVector v;
  EXPECT_GE(t.host.AssignUrls(*v.Raw(), {"a", "bb"}), 0);
  cHostStringVector source;
  EXPECT_GE(t.host.AssignUrls(*source.Raw(), {"a", "bb", "ccc", "dddd"}), 0);
  const uint64_t before = t.Requests();
  t.RefuseFromNow(refuse);
  const bool grown = v.Assign(source) == 0;
  t.host.heap().AcceptAll();
  const std::vector<std::string> items = t.host.ReadUrls(*v.Raw());
  const std::vector<std::string> all = {"a", "bb", "ccc", "dddd"};
  if (!grown) {
    EXPECT_EQ(items, (std::vector<std::string>{"a", "bb"}));
  } else {
    EXPECT_EQ(items.size(), all.size());
    for (size_t i = 0; i < items.size() && i < all.size(); ++i) {
      EXPECT_TRUE(items[i] == all[i] || items[i].empty()) << "element " << i << ": " << items[i];
    }
  }
  return t.Requests() - before;
}

uint64_t GrowBufferKeepingItsBytes(ReallocPaths& t, uint64_t refuse) {
  cMemChunk chunk(RootSystemInterface());
  void* data = chunk.Resize(16, false);
  EXPECT_NE(data, nullptr);
  if (data != nullptr) std::memcpy(data, "0123456789abcdef", 16);
  const uint64_t before = t.Requests();
  t.RefuseFromNow(refuse);
  void* grown = chunk.Resize(64, true);
  t.host.heap().AcceptAll();
  if (grown == nullptr) {
    EXPECT_EQ(chunk.m_nAllocated, 0u);
    EXPECT_EQ(t.host.heap().Stats().blocksOutstanding, 0u) << "the old block was kept";
  } else {
    EXPECT_EQ(std::memcmp(grown, "0123456789abcdef", 16), 0);
  }
  return t.Requests() - before;
}

// The kept table moves to a larger block when the table gains an entry; a
// refusal leaves no kept copy, and the next call counts as a first reading.
uint64_t GrowIpAddressTable(ReallocPaths& t, uint64_t refuse) {
  auto* object = static_cast<NetDetect*>(t.host.CreateObject().object);
  EXPECT_NE(object, nullptr);
  if (object == nullptr) return 0;
  tDWORD when = 0;
  g_Entries = 1;
  EXPECT_GE(GetLastIpAddrChange(object, &when), 0);
  const uint64_t before = t.Requests();
  g_Entries = 2;
  t.RefuseFromNow(refuse);
  const bool kept = GetLastIpAddrChange(object, &when) >= 0;
  t.host.heap().AcceptAll();
  if (kept) {
    EXPECT_NE(object->m_pIpAddrTable, nullptr);
    if (object->m_pIpAddrTable != nullptr) {
      EXPECT_EQ(object->m_pIpAddrTable->dwNumEntries, 2u);
    }
  } else {
    EXPECT_EQ(object->m_pIpAddrTable, nullptr);
    EXPECT_EQ(t.host.heap().Stats().blocksOutstanding, 0u) << "the old copy was not given back";
  }
  const uint64_t made = t.Requests() - before;
  EXPECT_GE(GetLastIpAddrChange(object, &when), 0);  // reads again over what is left
  EXPECT_EQ(t.host.CloseObject(object), 0);
  return made;
}

TEST_P(ReallocPaths, EachRefusalLeavesTheOldBlockInUseOrGivenBackOnce) {
  const Path& path = GetParam();
  const uint64_t requests = path.run(*this, 0);
  EXPECT_GT(requests, 0u) << "the path asked nothing of the heap";
  EXPECT_EQ(host.heap().Stats().blocksOutstanding, 0u);
  for (uint64_t n = 1; n <= requests; ++n) {
    SCOPED_TRACE("request " + std::to_string(n) + " refused");
    path.run(*this, n);
    const ndhost::HeapStats heap = host.heap().Stats();
    EXPECT_EQ(heap.blocksOutstanding, 0u) << "a block was lost";
    EXPECT_EQ(heap.invalidReleases, 0u) << "a block was freed twice or never given";
  }
}

const Path kPaths[] = {
    {"HostString", &GrowHostString},
    {"StringVector", &GrowVector},
    {"BufferKeepingItsBytes", &GrowBufferKeepingItsBytes},
    {"IpAddressTable", &GrowIpAddressTable},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReallocPaths, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

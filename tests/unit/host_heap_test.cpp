// The host heap: counting, contents, refusal of chosen requests, rejection of
// blocks it never gave, directly and through the system interface slots.
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/errors.h>
#include <hostapi/host.h>

#include "host/host.h"

namespace {

using namespace hostapi;

// Calls the heap through the slots of the host's root system interface, while the tests reach the
// same heap directly through host.heap() for counts and refusals. It holds only a pointer, so the
// host must outlive it.
struct SysHeap {
  explicit SysHeap(ndhost::Host& host) : sys(host.rootSystemInterface()) {}
  tERROR Alloc(void** block, tDWORD size) { return Slot<tHostAlloc>(sys, kSysHostAlloc)(sys, block, size); }
  tERROR Realloc(void** block, void* old, tDWORD size) {
    return Slot<tHostRealloc>(sys, kSysHostRealloc)(sys, block, old, size);
  }
  tERROR Free(void* block) { return Slot<tHostFree>(sys, kSysHostFree)(sys, block); }
  tIface* sys;
};

TEST(HostHeap, CountsBlocksAndKeepsContentsAcrossRealloc) {
  ndhost::Host host;
  SysHeap heap(host);
  void* block = nullptr;
  ASSERT_EQ(heap.Alloc(&block, 16), errOK);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, std::vector<char>(16, 0).data(), 16), 0);  // zero-filled
  std::memcpy(block, "fifteen chars!!", 16);

  void* grown = nullptr;
  ASSERT_EQ(heap.Realloc(&grown, block, 64), errOK);
  EXPECT_STREQ(static_cast<char*>(grown), "fifteen chars!!");
  EXPECT_EQ(static_cast<char*>(grown)[63], 0);  // the new part is zero too
  void* fresh = nullptr;
  ASSERT_EQ(heap.Realloc(&fresh, nullptr, 8), errOK);  // null old allocates

  auto stats = host.heap().Stats();
  EXPECT_EQ(stats.blocksOutstanding, 2u);
  // 64 + 8: the first 16 bytes stopped counting when Realloc replaced their block. The three
  // allocations are the Alloc and both Realloc calls.
  EXPECT_EQ(stats.bytesOutstanding, 72u);
  EXPECT_EQ(stats.allocations, 3u);
  EXPECT_EQ(heap.Free(grown), errOK);
  EXPECT_EQ(heap.Free(fresh), errOK);
  EXPECT_EQ(heap.Free(nullptr), errOK);
  EXPECT_EQ(host.heap().Stats().blocksOutstanding, 0u);
}

TEST(HostHeap, RejectsBlocksItNeverGave) {
  ndhost::Host host;
  SysHeap heap(host);
  int local = 0;
  EXPECT_EQ(heap.Free(&local), errPARAMETER_INVALID);
  // Starts as neither null nor a real block, so the null check below shows that the failing
  // Realloc itself cleared the result.
  void* block = reinterpret_cast<void*>(1);
  EXPECT_EQ(heap.Realloc(&block, &local, 8), errPARAMETER_INVALID);
  EXPECT_EQ(block, nullptr);
  void* given = nullptr;
  ASSERT_EQ(heap.Alloc(&given, 4), errOK);
  EXPECT_EQ(heap.Free(given), errOK);
  EXPECT_EQ(heap.Free(given), errPARAMETER_INVALID);  // twice
  // One each for the Free and the Realloc of &local, and one for the second Free of given.
  EXPECT_EQ(host.heap().Stats().invalidReleases, 3u);
}

TEST(HostHeap, RefusesTheChosenRequests) {
  ndhost::Host host;
  SysHeap heap(host);
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  host.heap().RefuseNth(2);
  EXPECT_EQ(heap.Alloc(&a, 4), errOK);
  EXPECT_EQ(heap.Alloc(&b, 4), errBUFFER_TOO_SMALL);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(heap.Alloc(&c, 4), errOK);  // only the second one

  host.heap().RefuseFrom(1);
  void* moved = a;
  EXPECT_EQ(heap.Realloc(&moved, a, 100), errBUFFER_TOO_SMALL);
  EXPECT_EQ(moved, nullptr);  // and a is the heap's again: freed
  EXPECT_FALSE(host.heap().Owns(a));
  EXPECT_EQ(heap.Alloc(&b, 1), errBUFFER_TOO_SMALL);
  host.heap().AcceptAll();
  EXPECT_EQ(heap.Alloc(&b, 1), errOK);

  const auto stats = host.heap().Stats();
  EXPECT_EQ(stats.refused, 3u);
  EXPECT_EQ(stats.requests, 6u);
  for (void* p : {b, c}) EXPECT_EQ(heap.Free(p), errOK);
  EXPECT_EQ(host.heap().Stats().blocksOutstanding, 0u);
}

TEST(HostHeap, ManyThreadsBalance) {
  ndhost::Host host;
  SysHeap heap(host);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        void* block = nullptr;
        void* grown = nullptr;
        // A thread that meets a failure just returns; the total of allocations checked after the
        // join then falls short and shows it.
        if (heap.Alloc(&block, 8) != errOK || heap.Realloc(&grown, block, 32) != errOK) return;
        heap.Free(grown);
      }
    });
  for (auto& thread : threads) thread.join();
  const auto stats = host.heap().Stats();
  // 4 threads times 500 rounds times 2, as the Alloc and the Realloc of a round count one each.
  // The threads must be joined before the counts are read.
  EXPECT_EQ(stats.allocations, 4000u);
  EXPECT_EQ(stats.blocksOutstanding, 0u);
  EXPECT_EQ(stats.invalidReleases, 0u);
}

}  // namespace

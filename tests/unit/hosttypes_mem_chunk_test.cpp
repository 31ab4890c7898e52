// cMemChunk and cBuff<char,256>: the growth, shrink and free rules, the inner
// storage that never reaches the host heap, and refused heap blocks.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "hosttypes/buff.h"
#include "hosttypes/mem_chunk.h"
#include "hosttypes_fixture.h"

namespace {

using hostapi::tDWORD;

constexpr tDWORD kUsed = cMemChunk::kUsedSize;

class MemChunkTest : public HostTypesTest {
 protected:
  hostapi::tIface* Owner() { return m_Host.rootSystemInterface(); }

  // Fills the chunk's first `n` bytes with 'a', 'b', ...
  static void Fill(cMemChunk& chunk, tDWORD n) {
    for (tDWORD i = 0; i < n; ++i) static_cast<char*>(chunk.m_pData)[i] = char('a' + i % 26);
  }
  static bool Holds(const cMemChunk& chunk, tDWORD n) {
    for (tDWORD i = 0; i < n; ++i) {
      if (static_cast<const char*>(chunk.m_pData)[i] != char('a' + i % 26)) return false;
    }
    return true;
  }
};

TEST_F(MemChunkTest, ResizeGrowsToTheSizeAndNeverShrinks) {
  cMemChunk chunk(Owner());
  ASSERT_NE(chunk.Resize(100, true), nullptr);
  EXPECT_EQ(chunk.m_nUsed, 100u);
  EXPECT_EQ(chunk.m_nAllocated, 100u);
  EXPECT_EQ(Heap().bytesOutstanding, 100u);
  Fill(chunk, 100);

  // A smaller size only sets the used size.
  void* data = chunk.m_pData;
  const uint64_t requests = Requests();
  EXPECT_EQ(chunk.Resize(40, true), data);
  EXPECT_EQ(chunk.m_nUsed, 40u);
  EXPECT_EQ(chunk.m_nAllocated, 100u);
  EXPECT_EQ(Requests(), requests);

  // Growth with keep carries the contents into the larger block.
  ASSERT_NE(chunk.Resize(300, true), nullptr);
  EXPECT_EQ(chunk.m_nUsed, 300u);
  EXPECT_EQ(chunk.m_nAllocated, 300u);
  EXPECT_EQ(Heap().bytesOutstanding, 300u);
  EXPECT_EQ(Heap().blocksOutstanding, 1u);
  EXPECT_TRUE(Holds(chunk, 100));

  // Without keep the old block is given back and a fresh one taken.
  ASSERT_NE(chunk.Resize(500, false), nullptr);
  EXPECT_EQ(chunk.m_nAllocated, 500u);
  EXPECT_EQ(Heap().blocksOutstanding, 1u);
  EXPECT_EQ(Heap().bytesOutstanding, 500u);
}

TEST_F(MemChunkTest, ResizeToTheUsedSizeMarkerChangesNothing) {
  for (bool keep : {true, false}) {
    cMemChunk chunk(Owner());
    EXPECT_EQ(chunk.Resize(kUsed, keep), nullptr);
    EXPECT_EQ(chunk.m_nAllocated, 0u);
    chunk.Resize(64, true);
    chunk.Resize(10, true);
    void* data = chunk.m_pData;
    EXPECT_EQ(chunk.Resize(kUsed, keep), data);
    EXPECT_EQ(chunk.m_nUsed, 10u);
    EXPECT_EQ(chunk.m_nAllocated, 64u);
  }
}

TEST_F(MemChunkTest, ReallocateShrinksGrowsAndFrees) {
  cMemChunk chunk(Owner());
  chunk.Resize(100, true);
  Fill(chunk, 100);
  chunk.Resize(40, true);

  // The used-size marker shrinks the storage to the used size, keeping it.
  ASSERT_NE(chunk.Reallocate(kUsed, true), nullptr);
  EXPECT_EQ(chunk.m_nUsed, 40u);
  EXPECT_EQ(chunk.m_nAllocated, 40u);
  EXPECT_EQ(Heap().bytesOutstanding, 40u);
  EXPECT_TRUE(Holds(chunk, 40));

  // The same size is no heap call.
  const uint64_t requests = Requests();
  void* data = chunk.m_pData;
  EXPECT_EQ(chunk.Reallocate(40, true), data);
  EXPECT_EQ(Requests(), requests);

  // A larger size grows as Resize does.
  ASSERT_NE(chunk.Reallocate(80, true), nullptr);
  EXPECT_EQ(chunk.m_nUsed, 80u);
  EXPECT_EQ(chunk.m_nAllocated, 80u);
  EXPECT_TRUE(Holds(chunk, 40));

  // Shrinking without keep takes a fresh block of the size.
  ASSERT_NE(chunk.Reallocate(20, false), nullptr);
  EXPECT_EQ(chunk.m_nAllocated, 20u);
  EXPECT_EQ(Heap().blocksOutstanding, 1u);
  EXPECT_EQ(Heap().bytesOutstanding, 20u);
}

TEST_F(MemChunkTest, ReallocateToZeroFreesWithEitherKeep) {
  for (bool keep : {true, false}) {
    cMemChunk chunk(Owner());
    chunk.Resize(100, true);
    EXPECT_EQ(chunk.Reallocate(0, keep), nullptr);
    EXPECT_EQ(chunk.m_pData, nullptr);
    EXPECT_EQ(chunk.m_nUsed, 0u);
    EXPECT_EQ(chunk.m_nAllocated, 0u);
    EXPECT_EQ(chunk.m_pHeapOwner, Owner());
    EXPECT_EQ(Heap().blocksOutstanding, 0u);
  }
}

// Nothing in use: the marker means 0, which frees instead of asking the host
// for a block of 0 bytes.
TEST_F(MemChunkTest, ReallocateToTheUsedSizeOfNothingFrees) {
  cMemChunk chunk(Owner());
  chunk.Resize(100, true);
  chunk.Resize(0, true);
  const uint64_t requests = Requests();
  EXPECT_EQ(chunk.Reallocate(kUsed, true), nullptr);
  EXPECT_EQ(chunk.m_nAllocated, 0u);
  EXPECT_EQ(Requests(), requests);
  EXPECT_EQ(Heap().blocksOutstanding, 0u);
}

// A refused block leaves the chunk holding nothing, and the block it had is
// given back rather than lost.
TEST_F(MemChunkTest, RefusedBlockLeavesNothingAndLeaksNothing) {
  struct Case {
    const char* name;
    bool keep;
    bool viaReallocate;
    tDWORD size;
  };
  for (const Case& c : {Case{"grow keep", true, false, 200}, Case{"grow fresh", false, false, 200},
                        Case{"shrink keep", true, true, 10}, Case{"shrink fresh", false, true, 10}}) {
    SCOPED_TRACE(c.name);
    cMemChunk chunk(Owner());
    chunk.Resize(100, true);
    m_Host.heap().RefuseNth(1);
    void* data = c.viaReallocate ? chunk.Reallocate(c.size, c.keep) : chunk.Resize(c.size, c.keep);
    m_Host.heap().AcceptAll();
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(chunk.m_pData, nullptr);
    EXPECT_EQ(chunk.m_nUsed, 0u);
    EXPECT_EQ(chunk.m_nAllocated, 0u);
    EXPECT_EQ(Heap().blocksOutstanding, 0u);
  }
}

TEST_F(MemChunkTest, HugeSizeIsRefusedCleanly) {
  cMemChunk chunk(Owner());
  EXPECT_EQ(chunk.Resize(0xFFFFFFFE, true), nullptr);
  EXPECT_EQ(chunk.m_nAllocated, 0u);
  EXPECT_EQ(chunk.Reallocate(0xFFFFFFFE, false), nullptr);
  EXPECT_EQ(chunk.m_nAllocated, 0u);
}

TEST_F(MemChunkTest, ChunkWithoutHeapOwnerGetsNoStorage) {
  cMemChunk chunk(nullptr);
  EXPECT_EQ(chunk.Resize(10, true), nullptr);
  EXPECT_EQ(chunk.m_nUsed, 0u);
  EXPECT_EQ(Requests(), 0u);
}

class InnerBuffTest : public MemChunkTest {};

TEST_F(InnerBuffTest, ServesUpTo256BytesWithoutTheHeap) {
  cBuff<char, 256> buff(Owner());
  EXPECT_TRUE(buff.OnInnerStorage());
  EXPECT_EQ(buff.m_nAllocated, 256u);
  EXPECT_EQ(buff.m_nUsed, 0u);
  EXPECT_EQ(buff.Resize(256, true), buff.Data());
  EXPECT_TRUE(buff.OnInnerStorage());
  EXPECT_EQ(buff.m_nUsed, 256u);
  EXPECT_EQ(buff.Resize(kUsed, false), buff.Data());
  EXPECT_EQ(buff.m_nUsed, 256u);
  EXPECT_EQ(Requests(), 0u);
}

TEST_F(InnerBuffTest, GrowingBeyondTheInnerStorageTakesAHeapBlock) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keep" : "fresh");
    {
      cBuff<char, 256> buff(Owner());
      buff.Resize(10, true);
      Fill(buff, 10);
      ASSERT_NE(buff.Resize(300, keep), nullptr);
      EXPECT_FALSE(buff.OnInnerStorage());
      EXPECT_EQ(buff.m_nUsed, 300u);
      EXPECT_EQ(buff.m_nAllocated, 300u);
      EXPECT_EQ(Heap().blocksOutstanding, 1u);
      EXPECT_EQ(Heap().bytesOutstanding, 300u);
      // The host's blocks start zero-filled: only keep carries the bytes.
      EXPECT_EQ(Holds(buff, 10), keep);
      if (!keep) {
        EXPECT_EQ(buff.Data()[0], 0);
      }
    }
    EXPECT_EQ(Heap().blocksOutstanding, 0u);
  }
}

TEST_F(InnerBuffTest, FreePointsBackAtTheInnerStorage) {
  cBuff<char, 256> buff(Owner());
  buff.Resize(300, true);
  buff.Free();
  EXPECT_TRUE(buff.OnInnerStorage());
  EXPECT_EQ(buff.m_nUsed, 0u);
  EXPECT_EQ(buff.m_nAllocated, 256u);
  EXPECT_EQ(Heap().blocksOutstanding, 0u);
}

TEST_F(InnerBuffTest, RefusedBlockHoldsNothingUntilFree) {
  cBuff<char, 256> buff(Owner());
  m_Host.heap().RefuseNth(1);
  EXPECT_EQ(buff.Resize(300, true), nullptr);
  EXPECT_EQ(buff.m_nUsed, 0u);
  EXPECT_EQ(buff.m_nAllocated, 0u);
  buff.Free();
  EXPECT_TRUE(buff.OnInnerStorage());
  EXPECT_EQ(buff.m_nAllocated, 256u);
}

// The inner storage never reaches the heap functions (the fixture checks
// that the heap saw no foreign block) whatever the order of sizes.
TEST_F(InnerBuffTest, ReallocateStaysOnTheInnerStorageWhileTheSizeFits) {
  cBuff<char, 256> buff(Owner());
  EXPECT_EQ(buff.Reallocate(100, true), buff.Data());
  EXPECT_TRUE(buff.OnInnerStorage());
  EXPECT_EQ(buff.m_nUsed, 100u);
  EXPECT_EQ(buff.m_nAllocated, 256u);
  Fill(buff, 100);

  // Beyond it: to the heap, carrying the bytes.
  ASSERT_NE(buff.Reallocate(300, true), nullptr);
  EXPECT_FALSE(buff.OnInnerStorage());
  EXPECT_EQ(buff.m_nAllocated, 300u);
  EXPECT_TRUE(Holds(buff, 100));

  // On the heap: exactly the size asked.
  ASSERT_NE(buff.Reallocate(280, true), nullptr);
  EXPECT_EQ(buff.m_nAllocated, 280u);
  EXPECT_EQ(Heap().bytesOutstanding, 280u);
  EXPECT_TRUE(Holds(buff, 100));

  // Back within the inner size: back on the inner storage, block given back.
  void* data = buff.Reallocate(50, true);
  EXPECT_EQ(data, buff.Data());
  EXPECT_TRUE(buff.OnInnerStorage());
  EXPECT_EQ(buff.m_nUsed, 50u);
  EXPECT_EQ(buff.m_nAllocated, 256u);
  EXPECT_EQ(Heap().blocksOutstanding, 0u);
  EXPECT_TRUE(Holds(buff, 50));
}

TEST_F(InnerBuffTest, ReallocateToZeroFreesBackToTheInnerStorage) {
  for (tDWORD size : {tDWORD{0}, kUsed}) {
    cBuff<char, 256> buff(Owner());
    buff.Resize(300, true);
    if (size == kUsed) buff.Resize(0, true);
    EXPECT_EQ(buff.Reallocate(size, true), nullptr);
    EXPECT_TRUE(buff.OnInnerStorage());
    EXPECT_EQ(buff.m_nUsed, 0u);
    EXPECT_EQ(buff.m_nAllocated, 256u);
    EXPECT_EQ(Heap().blocksOutstanding, 0u);
  }
}

TEST_F(InnerBuffTest, ReallocateToTheUsedSizeOnTheHeap) {
  cBuff<char, 256> buff(Owner());
  buff.Resize(400, true);
  buff.Resize(260, true);
  ASSERT_NE(buff.Reallocate(kUsed, true), nullptr);
  EXPECT_EQ(buff.m_nAllocated, 260u);
  EXPECT_EQ(Heap().bytesOutstanding, 260u);
}

}  // namespace

// cHostStringVector: exact reservation, assignment between sizes, moves of
// overlapping ranges, and refused heap blocks.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/errors.h>

#include "hosttypes/host_string_vector.h"
#include "hosttypes_fixture.h"

namespace {

using hostapi::tDWORD;
using Strings = std::vector<std::string>;

using HostStringVectorTest = HostTypesTest;

// Runs cHostStringVector against a test host whose heap counts its requests and outstanding blocks
// and can refuse chosen ones. The tests fill vectors with Set, run an operation, then compare the
// texts from Read, the byte fields and the heap counts. A refusal is armed after Set, because Set
// takes blocks from the same heap and would use the refusal up. A refused array makes the
// operation fail and leaves the old contents, while a refused element text does not.
TEST_F(HostStringVectorTest, ReserveIsExactAndKeepsTheElements) {
  cHostStringVector v;
  Set(v, {"one", "two"});
  ASSERT_EQ(v.Reserve(7), 0);
  EXPECT_EQ(v.m_nAllocatedBytes, 7 * sizeof(cHostString));
  EXPECT_EQ(v.m_nUsedBytes, 2 * sizeof(cHostString));
  EXPECT_EQ(Read(v), (Strings{"one", "two"}));

  const uint64_t requests = Requests();
  EXPECT_EQ(v.Reserve(7), 0);
  EXPECT_EQ(v.Reserve(3), 0);
  EXPECT_EQ(Requests(), requests);
}

// The item pointer and the allocated size are compared as well as the texts, so a vector that
// moved to another array and copied its contents back would still fail.
TEST_F(HostStringVectorTest, RefusedReserveChangesNothing) {
  cHostStringVector v;
  Set(v, {"one", "two"});
  cHostString* items = v.m_pItems;
  const tDWORD allocated = v.m_nAllocatedBytes;
  m_Host.heap().RefuseNth(1);
  EXPECT_LT(v.Reserve(5), 0);
  EXPECT_EQ(v.m_pItems, items);
  EXPECT_EQ(v.m_nAllocatedBytes, allocated);
  EXPECT_EQ(Read(v), (Strings{"one", "two"}));
}

TEST_F(HostStringVectorTest, AssignBetweenSizes) {
  struct Case {
    Strings destination, source;
  };
  // In order: fewer elements, more elements, a start from nothing, an empty source, and equal
  // counts where one text shrinks to nothing and the other outgrows its block.
  const Case cases[] = {
      {{"a1", "a2", "a3", "a4", "a5"}, {"b1", "b2"}},
      {{"a1", "a2"}, {"b1", "b2", "b3", "b4", "b5"}},
      {{}, {"b1", "", "b3"}},
      {{"a1", "a2", "a3"}, {}},
      {{"a much longer text", "x"}, {"", "a text that needs a larger block"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.destination.size() << " <- " << c.source.size());
    cHostStringVector destination, source;
    Set(destination, c.destination);
    Set(source, c.source);
    // Has to be taken before Assign. Subtracting the destination's array and its texts, none of
    // which is empty, leaves the source's share, whatever an empty source element occupies. First
    // case: 9 blocks in all, less 1 array and 5 texts, gives 3.
    const size_t sourceBlocks = Heap().blocksOutstanding - (destination.m_pItems ? 1 : 0) -
                                c.destination.size();
    EXPECT_EQ(destination.Assign(source), 0);
    EXPECT_EQ(destination.Count(), c.source.size());
    EXPECT_EQ(destination.m_nUsedBytes, source.m_nUsedBytes);
    EXPECT_EQ(Read(destination), c.source);
    // Covers elements without a text block too: Text() must then still give a readable terminator
    // at index 0.
    for (tDWORD i = 0; i < destination.Count(); ++i) {
      EXPECT_EQ(destination[i].Text()[destination[i].m_nLength], 0);
    }
    // The surplus elements are released: what remains of the destination is
    // its array and one block per element (empty elements of the source
    // included: a new element that copies an empty one stays without text).
    size_t destinationBlocks = destination.m_pItems ? 1 : 0;
    // Counts text pointers rather than elements, since an element may have no block. The first
    // case ends with 3 source blocks plus 1 array and 2 texts, 6 in all.
    for (tDWORD i = 0; i < destination.Count(); ++i) destinationBlocks += destination[i].m_pText != nullptr;
    EXPECT_EQ(Heap().blocksOutstanding, sourceBlocks + destinationBlocks);
  }
}

TEST_F(HostStringVectorTest, RefusedArrayLeavesTheDestinationAsItWas) {
  cHostStringVector destination, source;
  Set(destination, {"a1"});
  Set(source, {"b1", "b2", "b3"});
  // Three elements do not fit the destination's array, so the first request Assign makes is for a
  // larger one.
  m_Host.heap().RefuseNth(1);
  EXPECT_LT(destination.Assign(source), 0);
  EXPECT_EQ(Read(destination), (Strings{"a1"}));
}

// An element that gets no room keeps its old text, or stays empty when it is
// new; the assignment still succeeds.
TEST_F(HostStringVectorTest, RefusedElementsKeepTheirTextOrStayEmpty) {
  cHostStringVector destination, source;
  Set(destination, {"a", "b"});
  // With room for four reserved beforehand, Assign needs no new array, and the refused requests
  // below are all for element texts.
  ASSERT_EQ(destination.Reserve(4), 0);
  Set(source, {"longer 1", "longer 2", "new 3", "new 4"});
  m_Host.heap().RefuseFrom(1);
  EXPECT_EQ(destination.Assign(source), 0);
  m_Host.heap().AcceptAll();
  EXPECT_EQ(Read(destination), (Strings{"a", "b", "", ""}));
}

TEST_F(HostStringVectorTest, AssignFromItselfChangesNothing) {
  cHostStringVector v;
  Set(v, {"a", "b"});
  EXPECT_EQ(v.Assign(v), 0);
  EXPECT_EQ(Read(v), (Strings{"a", "b"}));
}

// Overlapping ranges, both directions: every text arrives, the vacated
// elements are released, no source element is overwritten before it is read.
TEST_F(HostStringVectorTest, RelocateOverlappingRanges) {
  struct Case {
    const char* name;
    tDWORD from, to;
  };
  // Five texts move within ten elements. "up" fills 2 to 6 and vacates 0 and 1; writing "zero" to
  // element 2 first would lose "two" before it was read. "down" has the same hazard from the other
  // end.
  for (const Case& c : {Case{"up", 0, 2}, Case{"down", 2, 0}, Case{"up by one", 0, 1},
                        Case{"apart", 0, 5}}) {
    SCOPED_TRACE(c.name);
    cHostString items[10];
    const Strings texts = {"zero", "one", "two", "three", "four"};
    for (tDWORD i = 0; i < texts.size(); ++i) Set(items[c.from + i], texts[i]);
    cHostStringVector::Relocate(items + c.to, items + c.from, tDWORD(texts.size()));
    for (tDWORD i = 0; i < 10; ++i) {
      const bool inDestination = i >= c.to && i < c.to + texts.size();
      EXPECT_EQ(Read(items[i]), inDestination ? texts[i - c.to] : "") << "element " << i;
      if (!inDestination) {
        // An empty text could still own a block, so the pointer is checked as well.
        EXPECT_EQ(items[i].m_pText, nullptr) << "element " << i;
      }
    }
    EXPECT_EQ(Heap().blocksOutstanding, texts.size());
  }
}

// Same place, no source and a count of 0 each have to return early. In the first call, releasing
// the source after the move would destroy the text just placed.
TEST_F(HostStringVectorTest, RelocateOfNothingDoesNothing) {
  cHostString items[2];
  Set(items[0], "a");
  cHostStringVector::Relocate(items, items, 1);
  cHostStringVector::Relocate(items + 1, nullptr, 1);
  cHostStringVector::Relocate(items + 1, items, 0);
  EXPECT_EQ(Read(items[0]), "a");
  EXPECT_EQ(items[1].m_pText, nullptr);
}

TEST_F(HostStringVectorTest, DestroyReleasesEveryElementAndTheArray) {
  cHostStringVector v;
  Set(v, {"a", "b", "c"});
  // Called explicitly, so the destructor later runs on an already emptied vector.
  v.Destroy();
  EXPECT_EQ(v.m_pItems, nullptr);
  EXPECT_EQ(v.m_nUsedBytes, 0u);
  EXPECT_EQ(v.m_nAllocatedBytes, 0u);
  EXPECT_EQ(Heap().blocksOutstanding, 0u);
}

}  // namespace

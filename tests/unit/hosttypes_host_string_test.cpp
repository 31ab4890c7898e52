// cHostString and cCharBuff<256>: growth and the byte counts asked of the
// host, ranges, conversion to 8-bit text, and refused heap blocks.
#include <string>

#include <gtest/gtest.h>

#include <hostapi/errors.h>

#include "hosttypes/char_buff.h"
#include "hosttypes/host_string.h"
#include "hosttypes_fixture.h"

namespace {

using hostapi::kWholeString;
using hostapi::tDWORD;
using hostapi::tERROR;

using HostStringTest = HostTypesTest;

TEST_F(HostStringTest, EmptyStringIsAllZerosAndReadsTheEmptyText) {
  cHostString s;
  EXPECT_EQ(s.m_pText, nullptr);
  EXPECT_EQ(s.m_nLength, 0u);
  EXPECT_EQ(s.m_nCapacity, 0u);
  // Without a block, Text() answers with the shared empty text instead of null, so a caller can
  // read up to the zero without a test. The pointer field itself stays null.
  EXPECT_EQ(s.Text(), g_EmptyText);
  EXPECT_EQ(s.Text()[0], 0);
}

TEST_F(HostStringTest, ReserveAsksExactlyFromNothingAndHalfAgainMore) {
  cHostString s;
  EXPECT_EQ(s.Reserve(10), 0);
  EXPECT_EQ(s.m_nCapacity, 10u);
  // The capacity leaves out the terminating zero, but the block has room for it: (10 + 1) * 2
  // bytes = 22.
  EXPECT_EQ(Heap().bytesOutstanding, 22u);
  EXPECT_EQ(s.Text()[0], 0);
  s.Release();

  EXPECT_EQ(s.Reserve(4), 0);
  EXPECT_EQ(Heap().bytesOutstanding, 10u);
  EXPECT_EQ(s.Reserve(10), 0);  // 1.5 times the need, not the old capacity
  EXPECT_EQ(s.m_nCapacity, 15u);
  // (15 + 1) * 2 bytes. The first block of 10 bytes has gone back to the heap, or the total would
  // be 42.
  EXPECT_EQ(Heap().bytesOutstanding, 32u);
  EXPECT_EQ(Heap().blocksOutstanding, 1u);

  const uint64_t requests = Requests();
  // A need equal to the capacity is already met and must not reach the heap, as the unchanged
  // request count shows.
  EXPECT_EQ(s.Reserve(15), 0);
  EXPECT_EQ(Requests(), requests);
}

TEST_F(HostStringTest, ReserveKeepsTheText) {
  cHostString s;
  Set(s, "abc");
  ASSERT_EQ(s.Reserve(100), 0);
  // The string already has a block from Set, so the growth rule applies: 100 + 50 = 150.
  EXPECT_EQ(s.m_nCapacity, 150u);
  EXPECT_EQ(Read(s), "abc");
}

TEST_F(HostStringTest, RefusedReserveReturnsTheHostCodeAndChangesNothing) {
  cHostString s;
  Set(s, "abc");
  uint16_t* text = s.m_pText;
  const tDWORD capacity = s.m_nCapacity;
  // With the next heap request refused, Reserve passes only if it gets the new block before it
  // gives up the old one. Pointer, capacity and text must all be as before.
  m_Host.heap().RefuseNth(1);
  EXPECT_LT(s.Reserve(100), 0);
  EXPECT_EQ(s.m_pText, text);
  EXPECT_EQ(s.m_nCapacity, capacity);
  EXPECT_EQ(Read(s), "abc");
}

TEST_F(HostStringTest, ReserveWithoutRootObject) {
  cHostString s;
  SetRootObject(nullptr);
  EXPECT_EQ(s.Reserve(1), hostapi::errNO_ROOT);
  SetRootObject(m_Host.root());
}

// The capacity grows by half of the need; a need whose block would not fit
// the host's 32-bit size is refused before the host is asked.
TEST_F(HostStringTest, ReserveOfAnUnrepresentableSizeIsRefused) {
  cHostString s;
  Set(s, "a");
  // Half again more is 0x168000000 characters, past 32 bits even before they are doubled to bytes.
  // Cut to 32 bits, the size would name a block far smaller than the capacity recorded for it.
  EXPECT_LT(s.Reserve(0xF0000000), 0);
  EXPECT_EQ(Read(s), "a");
}

TEST_F(HostStringTest, AssignSubRanges) {
  struct Case {
    tDWORD start, count;
    tERROR result;
    const char* text;  // the target afterwards
  };
  // The source has five characters. Start 5 is valid and selects nothing, while start 6 is past
  // the end; 2 + 3 ends exactly at the end and 2 + 4 does not. The count 0xFFFFFFFF is not the
  // kWholeString mark but an ordinary count that is too large.
  const Case cases[] = {
      {0, kWholeString, 0, "hello"}, {1, 3, 0, "ell"},
      {5, kWholeString, 0, ""},      {5, 0, 0, ""},
      {2, 3, 0, "llo"},              {6, kWholeString, hostapi::errSTRING_RANGE, "old"},
      {2, 4, hostapi::errSTRING_RANGE, "old"}, {0, 0xFFFFFFFF, hostapi::errSTRING_RANGE, "old"},
  };
  cHostString source;
  Set(source, "hello");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
    cHostString target;
    Set(target, "old");
    EXPECT_EQ(target.AssignSub(source, c.start, c.count), c.result);
    EXPECT_EQ(Read(target), c.text);
    // Checked in the refused cases too: whatever the result, the target must end in a zero at its
    // length.
    EXPECT_EQ(target.Text()[target.m_nLength], 0);
  }
}

TEST_F(HostStringTest, AssignSubFromAnEmptySourceClearsAndKeepsTheBlock) {
  cHostString target, empty;
  Set(target, "something");
  uint16_t* text = target.m_pText;
  const uint64_t requests = Requests();
  // The empty source has no text pointer to copy from. The target is emptied in place, with a zero
  // at its start and without a heap request.
  EXPECT_EQ(target.AssignSub(empty, 0, kWholeString), 0);
  EXPECT_EQ(target.m_nLength, 0u);
  EXPECT_EQ(target.m_pText, text);
  EXPECT_EQ(target.Text()[0], 0);
  EXPECT_EQ(Requests(), requests);
}

TEST_F(HostStringTest, AssignSubOfItselfMovesTheTextDown) {
  cHostString s;
  Set(s, "hello world");
  // Source and target are one object, so the old text and length have to be read before they are
  // overwritten. Characters 6 to 10 move to 0 to 4, and the new zero goes to 5.
  EXPECT_EQ(s.AssignSub(s, 6, kWholeString), 0);
  EXPECT_EQ(Read(s), "world");
}

TEST_F(HostStringTest, RefusedAssignSubKeepsTheOldText) {
  cHostString source, target;
  Set(source, "a text longer than the old one");
  Set(target, "old");
  // The source does not fit the target's block, so the copy must ask the heap. The old text may be
  // given up only once the new block is there.
  m_Host.heap().RefuseNth(1);
  EXPECT_EQ(target.AssignSub(source, 0, kWholeString), hostapi::errNO_ROOM);
  EXPECT_EQ(Read(target), "old");

  // The same refusal without an old block to fall back on: the string must stay empty, not end up
  // with a length and no text.
  cHostString fresh;
  m_Host.heap().RefuseNth(1);
  EXPECT_EQ(fresh.AssignSub(source, 0, kWholeString), hostapi::errNO_ROOM);
  EXPECT_EQ(fresh.m_pText, nullptr);
  EXPECT_EQ(fresh.m_nLength, 0u);
}

TEST_F(HostStringTest, ClearKeepsTheBlockAndReleaseFreesIt) {
  cHostString s;
  Set(s, "abc");
  EXPECT_EQ(s.Clear(), 0);
  EXPECT_EQ(s.m_nLength, 0u);
  EXPECT_NE(s.m_pText, nullptr);
  EXPECT_EQ(s.m_pText[0], 0);
  EXPECT_EQ(Heap().blocksOutstanding, 1u);
  s.Release();
  EXPECT_EQ(s.m_pText, nullptr);
  EXPECT_EQ(s.m_nCapacity, 0u);
  EXPECT_EQ(Heap().blocksOutstanding, 0u);
}

TEST_F(HostStringTest, ReleaseWithoutRootObjectLeavesTheText) {
  cHostString s;
  Set(s, "abc");
  SetRootObject(nullptr);
  // Without the root object the block cannot be given back. Release then keeps the pointer instead
  // of dropping it, so that the block can still be freed later.
  s.Release();
  EXPECT_NE(s.m_pText, nullptr);
  EXPECT_EQ(s.m_nLength, 3u);
  // Needed before the test ends: the destructor of the string returns its block through the root
  // object, and TearDown, which runs after that, expects no block left.
  SetRootObject(m_Host.root());
}

TEST_F(HostStringTest, ToCharsRanges) {
  struct Case {
    tDWORD start, count;
    tERROR result;
    const char* text;
    tDWORD length;
  };
  // The lengths are bytes with the terminating zero, so "bc" gives 3 and an empty range gives 1. A
  // null text marks the rows that must fail.
  const Case cases[] = {
      {0, kWholeString, 0, "abc", 4},
      {3, kWholeString, 0, "", 1},  // start at the length: no characters
      {4, kWholeString, hostapi::errSTRING_RANGE, nullptr, 0},
      {1, 2, 0, "bc", 3},
      {1, 3, hostapi::errSTRING_RANGE, nullptr, 0},
      {0, 0xFFFFFFFF, hostapi::errSTRING_RANGE, nullptr, 0},
  };
  cHostString s;
  Set(s, "abc");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
    // The old content shows that a bad range is found before anything is written to the buffer.
    char buffer[16] = "untouched";
    tDWORD length = 0;
    EXPECT_EQ(s.ToChars(buffer, sizeof buffer, hostapi::kCodePageHost8Bit, c.start, c.count,
                        &length),
              c.result);
    if (c.text) {
      EXPECT_STREQ(buffer, c.text);
      EXPECT_EQ(length, c.length);
    } else {
      EXPECT_STREQ(buffer, "untouched");
    }
  }
}

TEST_F(HostStringTest, ToCharsOfAnEmptyStringAndIntoNothing) {
  cHostString empty;
  char buffer[4] = "x";
  tDWORD length = 0;
  EXPECT_EQ(empty.ToChars(buffer, sizeof buffer, hostapi::kCodePageHost8Bit, 0, kWholeString,
                          &length),
            0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(length, 1u);
  // A null buffer is refused even though its stated size would hold the one byte that the empty
  // text needs.
  EXPECT_EQ(empty.ToChars(nullptr, 4, hostapi::kCodePageHost8Bit, 0, kWholeString, &length),
            hostapi::errPARAMETER_INVALID);
}

TEST_F(HostStringTest, ToCharsNamesTheSizeNeeded) {
  cHostString s;
  Set(s, "h\xC3\xA9llo");  // the second character takes two bytes
  char buffer[4];
  tDWORD length = 0;
  EXPECT_EQ(s.ToChars(buffer, sizeof buffer, hostapi::kCodePageHost8Bit, 0, kWholeString,
                      &length),
            hostapi::errBUFFER_TOO_SMALL);
  // Five characters, one of them two bytes long, make 6 bytes, and the zero makes 7.
  EXPECT_EQ(length, 7u);
}

class CharBuffTest : public HostTypesTest {};

// Texts whose 8-bit form with its zero byte fits in 256 bytes never touch the
// heap; a longer one takes one block of the size the host names.
TEST_F(CharBuffTest, InnerStorageOrOneBlockOfTheNamedSize) {
  struct Case {
    const char* name;
    std::string text;
    bool onHeap;
  };
  const std::string e_acute = "\xC3\xA9";
  std::string wide127;
  for (int i = 0; i < 127; ++i) wide127 += e_acute;
  // The limit counts bytes, not characters. 127 * 2 + 1 = 255 bytes and the zero just fill the
  // 256, while 128 * 2 = 256 bytes need 257 with the zero and go to the heap, although the text
  // has only 128 characters.
  const Case cases[] = {
      {"empty", "", false},
      {"255 narrow", std::string(255, 'n'), false},
      {"127 wide and 1 narrow", wide127 + "n", false},
      {"256 narrow", std::string(256, 'n'), true},
      {"128 wide", wide127 + e_acute, true},
      {"300 narrow", std::string(300, 'n'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cHostString s;
    Set(s, c.text);
    // Taken after the string has its own block, so the differences measured below come from the
    // buffer alone.
    const ndhost::HeapStats before = Heap();
    {
      cCharBuff<256> buff(s, hostapi::kCodePageHost8Bit);
      EXPECT_EQ(buff.Text(), c.text);
      EXPECT_EQ(buff.m_nUsed, c.text.size() + 1);
      EXPECT_EQ(buff.OnInnerStorage(), !c.onHeap);
      const ndhost::HeapStats during = Heap();
      if (c.onHeap) {
        EXPECT_EQ(during.requests, before.requests + 1);
        EXPECT_EQ(during.blocksOutstanding, before.blocksOutstanding + 1);
        EXPECT_EQ(during.bytesOutstanding, before.bytesOutstanding + c.text.size() + 1);
        EXPECT_EQ(buff.m_nAllocated, c.text.size() + 1);
      } else {
        EXPECT_EQ(during.requests, before.requests);
        EXPECT_EQ(buff.m_nAllocated, 256u);
      }
    }
    EXPECT_EQ(Heap().blocksOutstanding, before.blocksOutstanding);
  }
}

TEST_F(CharBuffTest, AssignFromAStartCharacter) {
  cHostString s;
  Set(s, "http://server");
  cCharBuff<256> buff(s, hostapi::kCodePageHost8Bit);
  EXPECT_EQ(buff.AssignFrom(s, hostapi::kCodePageHost8Bit, 7), 0);
  EXPECT_STREQ(buff.Text(), "server");
  EXPECT_EQ(buff.m_nUsed, 7u);
  // The string has 13 characters, so 14 is past the end. A bad range leaves the earlier text in
  // the buffer, unlike a refused heap block, which empties it.
  EXPECT_EQ(buff.AssignFrom(s, hostapi::kCodePageHost8Bit, 14), hostapi::errSTRING_RANGE);
  EXPECT_STREQ(buff.Text(), "server");
}

TEST_F(CharBuffTest, ToCharBuffConvertsTheWholeString) {
  cHostString s;
  Set(s, std::string(300, 'x'));
  // 300 characters need a heap block, so the returned buffer must be its one owner. TearDown would
  // notice a block that was lost or given back twice.
  const cCharBuff<256> buff = s.ToCharBuff(hostapi::kCodePageHost8Bit);
  EXPECT_EQ(buff.Text(), std::string(300, 'x'));
}

TEST_F(CharBuffTest, RefusedBlockLeavesAnEmptyTextOnTheInnerStorage) {
  cHostString empty, s;
  Set(s, std::string(300, 'x'));
  cCharBuff<256> buff(empty, hostapi::kCodePageHost8Bit);
  m_Host.heap().RefuseNth(1);
  // The text needs 301 bytes, so the inner storage is too small and the refused block was
  // required. m_nUsed ends at 0, whereas an empty string converted with success gives 1 for its
  // zero.
  EXPECT_EQ(buff.AssignFrom(s, hostapi::kCodePageHost8Bit, 0), hostapi::errNO_ROOM);
  EXPECT_TRUE(buff.OnInnerStorage());
  EXPECT_STREQ(buff.Text(), "");
  EXPECT_EQ(buff.m_nUsed, 0u);
}

TEST_F(CharBuffTest, WithoutRootObjectTheBufferHasNoHeap) {
  cHostString s;
  Set(s, "abc");
  SetRootObject(nullptr);
  {
    // Built while there is no root object, so it finds no heap to own. The inner scope makes its
    // destructor run in that state as well.
    cCharBuff<256> buff(s, hostapi::kCodePageHost8Bit);
    EXPECT_EQ(buff.m_pHeapOwner, nullptr);
    EXPECT_TRUE(buff.OnInnerStorage());
  }
  // The string still has its block, which its destructor can return only with the root object back
  // in place.
  SetRootObject(m_Host.root());
}

// The host writes a string's words as well. A length word beyond the
// capacity, or a length without a text, must not make any operation read
// past the block (or hand the host's conversion a source that large).
struct TamperedStringCase {
  const char* name;
  tDWORD lengthWord;
  bool withoutText;  // the text pointer null, the capacity word as the length
  // The text that each reading operation must still deliver, whatever the length word claims.
  const char* readable;
};

class TamperedString : public HostTypesTest,
                       public ::testing::WithParamInterface<TamperedStringCase> {};

TEST_P(TamperedString, IsReadOnlyAsFarAsItsBlockReaches) {
  const TamperedStringCase& c = GetParam();
  cHostString s;
  Set(s, "abc");
  if (c.withoutText) {
    s.Release();
    // Release comes first so that the block is returned before the fields are falsified. With the
    // capacity raised to the same value, a check of length against capacity would pass, and only
    // the null text pointer shows that nothing can be read.
    s.m_nCapacity = c.lengthWord;
  }
  s.m_nLength = c.lengthWord;
  // Length() is the length that can be read, not the raw word: 1000 and 0xFFFFFFFF both give 3
  // here, and a missing text gives 0.
  EXPECT_EQ(s.Length(), std::string(c.readable).size());
  EXPECT_STREQ(s.ToCharBuff(hostapi::kCodePageHost8Bit).Text(), c.readable);
  char out[8] = {};
  tDWORD needed = 0;
  EXPECT_GE(s.ToChars(out, sizeof out, hostapi::kCodePageHost8Bit, 0, kWholeString, &needed), 0);
  EXPECT_STREQ(out, c.readable);

  cHostString copy;
  // The whole-string range must follow the readable length, so the copy gets three characters, or
  // none, and a correct length word of its own.
  EXPECT_EQ(copy.AssignSub(s, 0, kWholeString), 0);
  EXPECT_EQ(copy.Length(), std::string(c.readable).size());
  EXPECT_EQ(Read(copy), c.readable);
  // Clear must also cope with the case that has no block, where there is no place to write a zero.
  EXPECT_EQ(s.Clear(), 0);
  EXPECT_EQ(s.Length(), 0u);
}

// All ones is the value that wraps to 0 when one is added for the terminating zero, so it gets
// past a check made on the sum.
const TamperedStringCase kTamperedStringCases[] = {
    {"LengthBeyondTheCapacity", 1000, false, "abc"},
    {"LengthAllOnes", 0xFFFFFFFF, false, "abc"},
    {"LengthWithoutText", 5, true, ""},
};

// The case names become part of the test names, for which googletest accepts only letters, digits
// and underscores, and each must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, TamperedString, ::testing::ValuesIn(kTamperedStringCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The owners of handles and the library with bound functions: each handle is
// closed exactly once, whichever way its owner ends (reset, destruction, move
// over it), and a library is held only when every function was found.
#include <vector>

#include <gtest/gtest.h>

#include "win32/bound_library.h"
#include "win32/handles.h"
#include "win32/registry_seams.h"
#include "win32/test_seams.h"
#include "win32/winsock.h"

namespace win32 {
namespace {

// Handles are small numbers, 0 the invalid one; every close is recorded with
// the traits' own tag, so a test sees which traits closed what.
struct Closes {
  std::vector<std::pair<int, int>> closed;  // (tag, handle)
};
struct CountingTraits {
  using Handle = int;
  Closes* m_pCloses = nullptr;
  int m_nTag = 0;
  static Handle Invalid() { return 0; }
  void Close(Handle handle) const { m_pCloses->closed.emplace_back(m_nTag, handle); }
};
using Counted = UniqueHandle<CountingTraits>;

TEST(UniqueHandle, ClosesOnceWhicheverWayItsOwnerEnds) {
  Closes closes;
  const CountingTraits traits{&closes, 7};
  {
    Counted destroyed(1, traits);
    Counted reset(2, traits);
    reset.Reset();
    reset.Reset();  // empty now: nothing more
    EXPECT_FALSE(reset);
    Counted released(3, traits);
    EXPECT_EQ(released.Release(), 3);
    EXPECT_FALSE(released);
    Counted empty;
    EXPECT_FALSE(empty);
  }
  EXPECT_EQ(closes.closed, (std::vector<std::pair<int, int>>{{7, 2}, {7, 1}}));
}

TEST(UniqueHandle, AMoveCarriesTheHandleAndItsTraitsAndClosesWhatItReplaces) {
  Closes closes;
  {
    Counted source(1, CountingTraits{&closes, 1});
    Counted moved(std::move(source));
    EXPECT_FALSE(source);
    EXPECT_EQ(moved.Get(), 1);

    Counted target(2, CountingTraits{&closes, 2});
    target = std::move(moved);  // 2 is closed by its own traits, 1 is kept
    EXPECT_EQ(closes.closed, (std::vector<std::pair<int, int>>{{2, 2}}));
    EXPECT_EQ(target.Get(), 1);
    target = std::move(target);
    EXPECT_EQ(target.Get(), 1) << "a move onto itself keeps the handle";
  }
  EXPECT_EQ(closes.closed, (std::vector<std::pair<int, int>>{{2, 2}, {1, 1}}))
      << "1 closed once, by the traits it came with";
}

TEST(UniqueHandle, StatelessTraitsTakeNoRoom) {
  EXPECT_EQ(sizeof(UniqueEvent), sizeof(HANDLE));
  EXPECT_EQ(sizeof(UniqueSocket), sizeof(SOCKET));
  EXPECT_EQ(sizeof(UniqueLibrary), sizeof(HMODULE));
}

// Each kind of handle the layer makes, given back by its owner: the layer's
// own counts return to where they were.
TEST(UniqueHandle, EachKindOfHandleIsGivenBackToTheLayer) {
  const int handles = test::OpenHandleCount();
  {
    UniqueEvent event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    EXPECT_EQ(test::OpenHandleCount(), handles + 1);
  }
  EXPECT_EQ(test::OpenHandleCount(), handles);

  WSADATA data;
  ASSERT_EQ(WSAStartup(0x0202, &data), 0);
  SOCKET closed;
  {
    UniqueSocket s(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_TRUE(s);
    closed = s.Get();
  }
  EXPECT_EQ(closesocket(closed), SOCKET_ERROR) << "already closed by its owner";
  WSACleanup();

  test::EmptyRegistry registry;
  test::SetRegistryDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Owned", "Value", 1);
  const int keys = test::OpenRegistryKeyCount();
  {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Owned", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    UniqueRegistryKey owned(key);
    EXPECT_EQ(test::OpenRegistryKeyCount(), keys + 1);
  }
  EXPECT_EQ(test::OpenRegistryKeyCount(), keys);

  const int references = test::LibraryRefCount("iphlpapi.dll");
  {
    UniqueLibrary library(LoadLibraryA("iphlpapi.dll"));
    ASSERT_TRUE(library);
    EXPECT_EQ(test::LibraryRefCount("iphlpapi.dll"), references + 1);
  }
  EXPECT_EQ(test::LibraryRefCount("iphlpapi.dll"), references);
}

// The ICMP handle is closed through the close function it was given.
Closes* g_IcmpCloses = nullptr;
BOOL WINAPI RecordIcmpClose(HANDLE icmp) {
  g_IcmpCloses->closed.emplace_back(0, static_cast<int>(reinterpret_cast<uintptr_t>(icmp)));
  return TRUE;
}

TEST(UniqueHandle, AnIcmpHandleIsClosedByTheCloseFunctionOfItsLibrary) {
  Closes closes;
  g_IcmpCloses = &closes;
  {
    UniqueIcmpHandle failed(INVALID_HANDLE_VALUE, IcmpHandleTraits{&RecordIcmpClose});
    EXPECT_FALSE(failed) << "the failure value of IcmpCreateFile owns nothing";
    UniqueIcmpHandle open(reinterpret_cast<HANDLE>(uintptr_t{5}),
                          IcmpHandleTraits{&RecordIcmpClose});
  }
  EXPECT_EQ(closes.closed, (std::vector<std::pair<int, int>>{{0, 5}}));
  g_IcmpCloses = nullptr;
}

int WINAPI AnswerOne() { return 1; }
long WINAPI AnswerTwice(int value) { return 2L * value; }
using AnswerOneFn = int(WINAPI*)();
using AnswerTwiceFn = long(WINAPI*)(int);
using Answers = BoundLibrary<AnswerOneFn, AnswerTwiceFn>;
constexpr Answers::Names kAnswerNames = {"AnswerOne", "AnswerTwice"};

class BoundLibraryTest : public ::testing::Test {
 protected:
  test::FakeLibraries m_Libraries;
};

TEST_F(BoundLibraryTest, HoldsTheLibraryWhenEveryFunctionIsFound) {
  m_Libraries.Install("answers.dll", {{"AnswerOne", test::Fn(&AnswerOne)},
                                       {"AnswerTwice", test::Fn(&AnswerTwice)}});
  {
    Answers answers = Answers::Load("Answers.dll", kAnswerNames);
    ASSERT_TRUE(answers);
    EXPECT_NE(answers.Handle(), nullptr);
    EXPECT_EQ(answers.Function<AnswerOneFn>()(), 1);
    EXPECT_EQ(answers.Function<AnswerTwiceFn>()(21), 42);
    EXPECT_EQ(test::LibraryRefCount("answers.dll"), 1);
  }
  EXPECT_EQ(test::LibraryRefCount("answers.dll"), 0);
}

// A library that lacks a function is given back at once, whichever function
// it lacks; one that does not load leaves nothing either.
TEST_F(BoundLibraryTest, HoldsNothingWhenALibraryOrAnyOfItsFunctionsIsMissing) {
  struct Case {
    const char* what;
    test::Exports exports;
  };
  const Case cases[] = {
      {"the first missing", {{"AnswerTwice", test::Fn(&AnswerTwice)}}},
      {"the last missing", {{"AnswerOne", test::Fn(&AnswerOne)}}},
      {"both missing", {}},
  };
  for (const Case& c : cases) {
    m_Libraries.Install("answers.dll", c.exports);
    Answers answers = Answers::Load("answers.dll", kAnswerNames);
    EXPECT_FALSE(answers) << c.what;
    EXPECT_EQ(answers.Handle(), nullptr) << c.what;
    EXPECT_EQ(answers.Function<AnswerOneFn>(), nullptr) << c.what;
    EXPECT_EQ(answers.Function<AnswerTwiceFn>(), nullptr) << c.what;
    EXPECT_EQ(test::LibraryRefCount("answers.dll"), 0) << c.what;
  }
  m_Libraries.Remove("answers.dll");
  EXPECT_FALSE(Answers::Load("answers.dll", kAnswerNames));
  EXPECT_FALSE(Answers::Bind(UniqueLibrary(), kAnswerNames));
}

TEST_F(BoundLibraryTest, MovedFromReleasedAndResetLibrariesHoldNoFunctions) {
  m_Libraries.Install("answers.dll", {{"AnswerOne", test::Fn(&AnswerOne)},
                                       {"AnswerTwice", test::Fn(&AnswerTwice)}});
  Answers first = Answers::Load("answers.dll", kAnswerNames);
  Answers second = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_EQ(first.Function<AnswerOneFn>(), nullptr);
  ASSERT_TRUE(second);

  Answers third = Answers::Load("answers.dll", kAnswerNames);
  EXPECT_EQ(test::LibraryRefCount("answers.dll"), 2);
  third = std::move(second);  // the reference third held is given back
  EXPECT_EQ(test::LibraryRefCount("answers.dll"), 1);

  HMODULE released = third.Release();
  EXPECT_EQ(third.Function<AnswerTwiceFn>(), nullptr);
  EXPECT_EQ(test::LibraryRefCount("answers.dll"), 1) << "released, not freed";
  UniqueLibrary adopted(released);

  Answers fourth = Answers::Load("answers.dll", kAnswerNames);
  fourth.Reset();
  EXPECT_FALSE(fourth);
  EXPECT_EQ(fourth.Function<AnswerOneFn>(), nullptr);
  EXPECT_EQ(test::LibraryRefCount("answers.dll"), 1);
  adopted.Reset();
  EXPECT_EQ(test::LibraryRefCount("answers.dll"), 0);
}

}  // namespace
}  // namespace win32

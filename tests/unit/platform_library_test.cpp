// The library registry of the platform layer: loading by name, reference
// counts and the seams that install, change and remove libraries.
#include <gtest/gtest.h>

#include "../../platform/src/linux/libraries.h"
#include "win32/kernel.h"
#include "win32/test_seams.h"

namespace win32 {
namespace {

int WINAPI AnswerOne() { return 1; }
int WINAPI AnswerTwo() { return 2; }

// The cast must match the true signature and calling convention of the function. A null pointer
// would be called as it is, so the tests compare lookups that should fail with nullptr and don't
// pass them here.
int Call(FARPROC fn) { return reinterpret_cast<int(WINAPI*)()>(fn)(); }

// The registry outlives a single test, so each test begins from the same known set of libraries.
// AnswerOne stands for the built-in function and AnswerTwo for a replacement: a result of 1 or 2
// tells which one a lookup found.
class PlatformLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before Restore, because Restore brings back the registered built-ins. This way
    // Builtin.dll is present with its original function, whatever an earlier test did to it.
    detail::RegisterBuiltinLibrary("Builtin.dll", {{"Answer", test::Fn(&AnswerOne)}});
    libraries.Restore();
  }

  test::FakeLibraries libraries;
};

TEST_F(PlatformLibrary, NamesMatchWithoutCaseAndReferencesAreCounted) {
  HMODULE first = LoadLibraryA("builtin.dll");
  HMODULE second = LoadLibraryA("BUILTIN.DLL");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // Two loads give one handle but two references, so two frees are needed.
  EXPECT_EQ(test::LibraryRefCount("BuiltIn.Dll"), 2);
  EXPECT_EQ(Call(GetProcAddress(first, "Answer")), 1);

  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(Call(GetProcAddress(second, "Answer")), 1);  // valid until the last free
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_EQ(test::LibraryRefCount("builtin.dll"), 0);
  // Cleared first, so that the error read below must come from this failed lookup.
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(first, "Answer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // With no references left the handle is refused, and the count does not drop below zero.
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(PlatformLibrary, MissingLibrariesAndFunctionsSetTheirErrors) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  HMODULE module = LoadLibraryA("builtin.dll");
  // "answer" fails by its case alone: library names ignore case, function names do not. The
  // pointer made from 1 is the Win32 form of an ordinal.
  const char* missing[] = {"answer", "Other", reinterpret_cast<const char*>(1)};  // exact names; no ordinals
  for (const char* name : missing) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  }
  FreeLibrary(module);
}

TEST_F(PlatformLibrary, InstallReplacesForLaterLoadsOnly) {
  HMODULE before = LoadLibraryA("builtin.dll");
  libraries.Install("BUILTIN.dll", {{"Answer", test::Fn(&AnswerTwo)}});
  HMODULE after = LoadLibraryA("builtin.dll");
  // Install under a name in use makes a second module. The handle loaded earlier keeps its own
  // functions.
  EXPECT_NE(before, after);
  EXPECT_EQ(Call(GetProcAddress(before, "Answer")), 1);
  EXPECT_EQ(Call(GetProcAddress(after, "Answer")), 2);
  // The count goes by name and covers both modules: one reference to the old and one to the new
  // make 2.
  EXPECT_EQ(test::LibraryRefCount("builtin.dll"), 2);
  FreeLibrary(before);
  FreeLibrary(after);
  EXPECT_EQ(test::LibraryRefCount("builtin.dll"), 0);
}

TEST_F(PlatformLibrary, SetLibraryFunctionReplacesAddsAndRemoves) {
  HMODULE module = LoadLibraryA("builtin.dll");
  // Unlike Install, SetFunction changes the module in place, so the handle already held sees the
  // change.
  libraries.SetFunction("builtin.dll", "Answer", test::Fn(&AnswerTwo));
  libraries.SetFunction("builtin.dll", "Extra", test::Fn(&AnswerOne));
  EXPECT_EQ(Call(GetProcAddress(module, "Answer")), 2);
  EXPECT_EQ(Call(GetProcAddress(module, "Extra")), 1);
  libraries.SetFunction("builtin.dll", "Answer", nullptr);
  EXPECT_EQ(GetProcAddress(module, "Answer"), nullptr);
  FreeLibrary(module);

  libraries.SetFunction("fresh.dll", "Answer", test::Fn(&AnswerOne));  // installs it
  module = LoadLibraryA("fresh.dll");
  EXPECT_EQ(Call(GetProcAddress(module, "Answer")), 1);
  FreeLibrary(module);
}

TEST_F(PlatformLibrary, RemoveKeepsLoadedHandlesAndRestoreBringsBackTheBuiltins) {
  HMODULE loaded = LoadLibraryA("builtin.dll");
  libraries.Remove("Builtin.dll");
  libraries.Install("extra.dll", {});
  libraries.SetFunction("builtin.dll", "Answer", nullptr);  // no library, nothing to do
  EXPECT_EQ(LoadLibraryA("builtin.dll"), nullptr);
  EXPECT_EQ(Call(GetProcAddress(loaded, "Answer")), 1);
  // The removed module still counts under its name while a handle to it is held.
  EXPECT_EQ(test::LibraryRefCount("builtin.dll"), 1);

  libraries.Restore();
  EXPECT_EQ(LoadLibraryA("extra.dll"), nullptr);
  HMODULE restored = LoadLibraryA("builtin.dll");
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(Call(GetProcAddress(restored, "Answer")), 1);
  // One reference from before the removal and one from after Restore. Both must be freed for the
  // count to reach 0.
  EXPECT_EQ(test::LibraryRefCount("builtin.dll"), 2);
  FreeLibrary(loaded);
  FreeLibrary(restored);
  EXPECT_EQ(test::LibraryRefCount("builtin.dll"), 0);
}

TEST_F(PlatformLibrary, RestoreUndoesChangesToABuiltin) {
  // No handle is held here, so the change is made to the built-in itself. Without Restore the call
  // below would give 2.
  libraries.SetFunction("builtin.dll", "Answer", test::Fn(&AnswerTwo));
  libraries.Restore();
  HMODULE module = LoadLibraryA("builtin.dll");
  EXPECT_EQ(Call(GetProcAddress(module, "Answer")), 1);
  FreeLibrary(module);
}

}  // namespace
}  // namespace win32

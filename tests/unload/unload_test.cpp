// Loads the module through a host (unload_host.cpp, a library loaded here at
// run time), lets host threads of this program ask it, closes the object,
// unloads the module and then the host library: afterwards neither the
// module nor the platform layer is mapped, no descriptor either opened is
// open, and no thread of theirs runs, though the threads that asked still
// live. This program links neither: only what the host library brings is
// of them.
#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_facts.h"
#include "support/threads_that_stay.h"

namespace {

using LoadFn = void* (*)(const char*);
using AskFn = unsigned (*)(void*);
using CloseFn = unsigned long (*)(void*);

constexpr int kAskers = 4;

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Unload, LeavesNoMappingDescriptorOrThreadOfTheModuleOrThePlatformLayer) {
  ASSERT_FALSE(ndtest::Mapped("libndwin32")) << "this program must not link the layer";
  const int threadsBefore = ndtest::ThreadCount();
  const std::vector<std::string> descriptorsBefore = Sorted(ndtest::OpenDescriptors());

  void* library = dlopen(NDTEST_UNLOAD_HOST, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto load = reinterpret_cast<LoadFn>(dlsym(library, "ndtest_unload_load"));
  const auto ask = reinterpret_cast<AskFn>(dlsym(library, "ndtest_unload_ask"));
  const auto close = reinterpret_cast<CloseFn>(dlsym(library, "ndtest_unload_close"));
  ASSERT_TRUE(load && ask && close);
  void* loaded = load(NETDETECT_MODULE_PATH);
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(ndtest::Mapped("libndwin32"));

  // Host threads that asked once and live on past the unload.
  ndtest::AskFromThreadsThatStay(kAskers, [&] { ask(loaded); }, [&] {
    EXPECT_EQ(close(loaded), 0u) << "host-heap blocks left";
    EXPECT_EQ(dlclose(library), 0) << dlerror();

    EXPECT_FALSE(ndtest::Mapped("libndwin32")) << "the platform layer is still mapped";
    EXPECT_FALSE(ndtest::Mapped("netdetect")) << "the module is still mapped";
    EXPECT_FALSE(ndtest::Mapped("unload_host")) << "the host library is still mapped";
    EXPECT_EQ(Sorted(ndtest::OpenDescriptors()), descriptorsBefore);
    EXPECT_EQ(ndtest::ThreadCount(), threadsBefore + kAskers) << "only the askers are left";
  });
}

}  // namespace

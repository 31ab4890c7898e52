// Loads the module through a host (unload_host.cpp, a library loaded here at
// run time), lets host threads of this program ask it, closes the object,
// unloads the module and then the host library: afterwards neither the
// module nor the platform layer is mapped, no descriptor either opened is
// open, and no thread of theirs runs, though the threads that asked still
// live. This program links neither: only what the host library brings is
// of them.
#include <dlfcn.h>
#include <malloc.h>


#include <algorithm>
#include <fstream>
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

// The host library, loaded, with the module loaded by it (`loaded`).
struct LoadedHost {
  void* library = nullptr;
  AskFn ask = nullptr;
  CloseFn close = nullptr;
  void* loaded = nullptr;
};

void LoadHost(LoadedHost& host) {
  host.library = dlopen(NDTEST_UNLOAD_HOST, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(host.library, nullptr) << dlerror();
  const auto load = reinterpret_cast<LoadFn>(dlsym(host.library, "ndtest_unload_load"));
  host.ask = reinterpret_cast<AskFn>(dlsym(host.library, "ndtest_unload_ask"));
  host.close = reinterpret_cast<CloseFn>(dlsym(host.library, "ndtest_unload_close"));
  ASSERT_TRUE(load && host.ask && host.close);
  host.loaded = load(NETDETECT_MODULE_PATH);
  ASSERT_NE(host.loaded, nullptr);
}

TEST(Unload, LeavesNoMappingDescriptorOrThreadOfTheModuleOrThePlatformLayer) {
  ASSERT_FALSE(ndtest::Mapped("libndwin32")) << "this program must not link the layer";
  const int threadsBefore = ndtest::ThreadCount();
  const std::vector<std::string> descriptorsBefore = Sorted(ndtest::OpenDescriptors());

  LoadedHost host;
  ASSERT_NO_FATAL_FAILURE(LoadHost(host));
  EXPECT_TRUE(ndtest::Mapped("libndwin32"));

  // Host threads that asked once and live on past the unload.
  ndtest::AskFromThreadsThatStay(kAskers, [&] { host.ask(host.loaded); }, [&] {
    EXPECT_EQ(host.close(host.loaded), 0u) << "host-heap blocks left";
    EXPECT_EQ(dlclose(host.library), 0) << dlerror();

    EXPECT_FALSE(ndtest::Mapped("libndwin32")) << "the platform layer is still mapped";
    EXPECT_FALSE(ndtest::Mapped("netdetect")) << "the module is still mapped";
    EXPECT_FALSE(ndtest::Mapped("unload_host")) << "the host library is still mapped";
    EXPECT_EQ(Sorted(ndtest::OpenDescriptors()), descriptorsBefore);
    EXPECT_EQ(ndtest::ThreadCount(), threadsBefore + kAskers) << "only the askers are left";
  });
}

}  // namespace

namespace {

// Bytes that malloc has handed out and not taken back. The sanitizers'
// allocators keep books of their own for each thread and library that come
// and go (about 440 bytes a cycle here, none of it reported as a leak at
// exit, where their leak check runs), so the bound holds for the builds
// without them. ThreadSanitizer also maps files of its own as threads come
// and go (38 file mappings became 71 in one run of CI's), so the mappings
// are counted without it; threads and descriptors are counted for all.
#if defined(__SANITIZE_THREAD__)
constexpr bool kMappingsCounted = false;
#else
constexpr bool kMappingsCounted = true;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapBounded = false;
size_t HeapInUse() { return 0; }
#else
constexpr bool kHeapBounded = true;
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}
#endif

// Mappings of files. The anonymous ones are left out: the C library keeps
// the stacks of ended threads for new ones, as many as ran at once, and
// what it keeps on the heap is counted above.
int FileMappingCount() {
  std::ifstream maps("/proc/self/maps");
  int files = 0;
  for (std::string line; std::getline(maps, line);) files += line.find(" /") != std::string::npos;
  return files;
}

// Loads the host library and the module, asks once, closes and unloads both.
void LoadUseAndUnload() {
  LoadedHost host;
  ASSERT_NO_FATAL_FAILURE(LoadHost(host));
  host.ask(host.loaded);
  EXPECT_EQ(host.close(host.loaded), 0u) << "host-heap blocks left";
  ASSERT_EQ(dlclose(host.library), 0) << dlerror();
}

// What the first cycles set up for good (the allocator's arenas, the
// loader's tables) is counted before cycle 10; from there on to cycle 200
// the cycles may leave no more than 64 KiB, and no descriptor, thread or
// mapping.
TEST(Unload, TwoHundredCyclesLeaveNoMoreThan64KiBAndNothingElse) {
  constexpr int kFirstCounted = 10;
  constexpr int kCycles = 200;
  constexpr size_t kBound = 64 * 1024;
  size_t heap = 0;
  int threads = 0;
  int mappings = 0;
  std::vector<std::string> descriptors;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    ASSERT_NO_FATAL_FAILURE(LoadUseAndUnload()) << "cycle " << cycle;
    if (cycle == kFirstCounted) {
      heap = HeapInUse();
      threads = ndtest::ThreadCount();
      mappings = FileMappingCount();
      descriptors = Sorted(ndtest::OpenDescriptors());
    }
  }
  const size_t grown = HeapInUse() - heap;
  if (kHeapBounded) {
    EXPECT_LE(grown, kBound) << "cycles " << kFirstCounted << " to " << kCycles << " left " << grown
                             << " bytes, " << grown / (kCycles - kFirstCounted) << " a cycle";
  }
  EXPECT_EQ(ndtest::ThreadCount(), threads);
  if (kMappingsCounted) {
    EXPECT_EQ(FileMappingCount(), mappings);
  }
  EXPECT_EQ(Sorted(ndtest::OpenDescriptors()), descriptors);
}

}  // namespace

// What an image with the platform layer linked in leaves on the process's
// heaps once it is unloaded: no more than the runtime alone leaves. The
// layer's process-wide tables (loaded libraries, open handles and sockets,
// registry keys) and their locks are the image's to free at process detach.
//
// The baseline is a DLL with the same statically linked runtime and nothing
// else (runtime_only.dll), which gives back the runtime's emergency
// exception pool at its unload as netdetect.dll does: under Wine each of its
// loads still leaves five blocks of the runtime's own (about 370 bytes),
// which no code of ours allocates.
#include <cstddef>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <host/policy.h>
#include <hostapi/netdetect.h>

#include "support/tcp_peers.h"
#include "windows/shipped_module_use.h"

#include <windows.h>

#include <tlhelp32.h>

namespace {

struct HeapUse {
  size_t blocks = 0;
  size_t bytes = 0;
};

// The busy blocks of every heap of the process (the C runtime's own heap is
// one of them).
HeapUse BusyBlocks() {
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(256, heaps);
  HeapUse use;
  for (DWORD i = 0; i < count && i < 256; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) == 0) continue;
      ++use.blocks;
      use.bytes += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return use;
}

constexpr int kCycles = 20;

// What kCycles cycles leave, after a few that set up what the process keeps
// for good (the system libraries loaded, the loader's and the system's own
// tables).
HeapUse LeftBy(const std::function<void()>& cycle) {
  for (int warmUp = 0; warmUp < 3; ++warmUp) cycle();
  const HeapUse before = BusyBlocks();
  for (int i = 0; i < kCycles; ++i) cycle();
  const HeapUse after = BusyBlocks();
  return {after.blocks - before.blocks, after.bytes - before.bytes};
}

// Loads `image`, calls its function named `use` (when given; it answers 0 on
// success) and unloads it.
void LoadAndUnload(const char* image, const char* use) {
  HMODULE module = LoadLibraryA(image);
  ASSERT_NE(module, nullptr) << image << ": error " << GetLastError();
  if (use != nullptr) {
    auto function = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(module, use)));
    ASSERT_NE(function, nullptr) << use;
    EXPECT_EQ(function(), 0) << use;
  }
  ASSERT_TRUE(FreeLibrary(module));
  ASSERT_EQ(GetModuleHandleA(image), nullptr) << image << " is still loaded";
}

// netdetect.dll through the host (a private copy each time, so a fresh
// image): an object, its first reading of the address table and a
// detection pass (libraries, events, a thread, Winsock, ICMP, a refused
// connection, the registry), then the close and the unload.
void LoadUseAndUnloadModule() {
  ndhost::Policy policy;
  policy.urls = {"http://127.0.0.1:" + std::to_string(ndtest::ClosedLoopbackPort()) + "/"};
  policy.probeFlags = hostapi::pfIcmp | hostapi::pfConnect;
  ndtest::UseShippedModuleOnce(policy);  // its answer does not matter here
}

TEST(ImageUnload, LeavesNoMoreOnTheHeapsThanTheRuntimeAlone) {
  const HeapUse runtime = LeftBy([] { LoadAndUnload(NDTEST_RUNTIME_ONLY_DLL, nullptr); });
  struct Case {
    const char* image;
    std::function<void()> cycle;
  } cases[] = {
      {"layer_only.dll", [] { LoadAndUnload(NDTEST_LAYER_ONLY_DLL, "LayerOnlyUseEachTable"); }},
      {"netdetect.dll", LoadUseAndUnloadModule},
  };
  for (const Case& c : cases) {
    const HeapUse left = LeftBy(c.cycle);
    // One block left per cycle would be kCycles more; a few of the system's
    // own that come and go are not.
    EXPECT_LT(left.blocks, runtime.blocks + kCycles / 2)
        << "over " << kCycles << " cycles " << c.image << " left " << left.blocks << " blocks ("
        << left.bytes << " bytes), the runtime alone " << runtime.blocks << " (" << runtime.bytes
        << " bytes)";
  }
}

// The threads of this process now.
int ThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int threads = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    threads += entry.th32OwnerProcessID == GetCurrentProcessId();
  }
  CloseHandle(snapshot);
  return threads;
}

// The threads of this process once they number `expected`, or after ten
// seconds: the system's pool of worker threads lets an idle one go a while
// after its last work.
int ThreadCountSettled(int expected) {
  for (int waited = 0; waited < 1000 && ThreadCount() != expected; ++waited) Sleep(10);
  return ThreadCount();
}

// What the first cycles set up for good is counted before cycle 10; from
// there on to cycle 200 the module's cycles may leave no more than 64 KiB on
// the heaps beyond what the runtime alone leaves over as many cycles, and no
// handle or thread.
TEST(ImageUnload, TwoHundredCyclesOfTheModuleLeaveNoMoreThan64KiBBeyondTheRuntime) {
  constexpr int kFirstCounted = 10;
  constexpr int kAllCycles = 200;
  constexpr size_t kBound = 64 * 1024;
  const auto leftFrom10To200 = [](const std::function<void()>& cycle) {
    HeapUse before;
    for (int i = 1; i <= kAllCycles; ++i) {
      cycle();
      if (i == kFirstCounted) before = BusyBlocks();
    }
    const HeapUse after = BusyBlocks();
    return after.bytes > before.bytes ? after.bytes - before.bytes : 0;
  };
  const size_t runtime = leftFrom10To200([] { LoadAndUnload(NDTEST_RUNTIME_ONLY_DLL, nullptr); });
  for (int warmUp = 0; warmUp < kFirstCounted; ++warmUp) LoadUseAndUnloadModule();
  DWORD handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles);
  const int threads = ThreadCount();
  const size_t module = leftFrom10To200(LoadUseAndUnloadModule);
  EXPECT_LE(module, runtime + kBound)
      << "cycles " << kFirstCounted << " to " << kAllCycles << " of netdetect.dll left " << module
      << " bytes, " << module / (kAllCycles - kFirstCounted) << " a cycle; the runtime alone "
      << runtime << " bytes";
  DWORD handlesAfter = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
  EXPECT_EQ(handlesAfter, handles);
  EXPECT_EQ(ThreadCountSettled(threads), threads);
}

}  // namespace

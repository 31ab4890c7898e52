/*
 * Serves the global operator new from malloc and makes one chosen allocation throw std::bad_alloc.
 * Allocate checks two windows: the calling thread's own, in thread-local counters, and one shared
 * through atomics and matched by thread name. A window stays open after its refusal, so later
 * allocations succeed and still count.
 */
#include "refusing_new.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

thread_local bool t_open = false;
thread_local uint64_t t_made = 0;
thread_local uint64_t t_refused = 0;
// A depth, not a flag: when a nested Paused ends, the outer one still holds.
thread_local int t_paused = 0;

// The window on a named thread: the name is written before the window opens
// (release) and read only while it is open (acquire).
char g_name[16];
std::atomic<bool> g_namedOpen{false};
std::atomic<uint64_t> g_namedMade{0};
std::atomic<uint64_t> g_namedRefused{0};

bool RefusedOnNamedThread() {
  if (!g_namedOpen.load(std::memory_order_acquire)) return false;
  char name[16];
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || std::strcmp(name, g_name) != 0)
    return false;
  // fetch_add gives the old count, so threads sharing the name get distinct numbers and at most
  // one matches.
  return g_namedMade.fetch_add(1) + 1 == g_namedRefused.load();
}

void* Allocate(std::size_t size) {
  // After Refuse(2) the first allocation makes t_made 1 and passes, the second makes it 2 and
  // throws, the third passes.
  if (t_open && t_paused == 0 && ++t_made == t_refused) throw std::bad_alloc();
  if (t_paused == 0 && RefusedOnNamedThread()) throw std::bad_alloc();
  // malloc(0) may return null, which would look like a full heap.
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

namespace ndtest::alloc {

void Refuse(uint64_t n) {
  t_made = 0;
  t_refused = n;
  t_open = true;
}

uint64_t StopRefusing() {
  t_open = false;
  return t_made;
}

void RefuseOnThreadNamed(const char* name, uint64_t n) {
  // At most 15 bytes are copied, so the last byte of g_name stays zero and ends the string.
  std::strncpy(g_name, name, sizeof g_name - 1);
  g_namedMade = 0;
  g_namedRefused = n;
  g_namedOpen.store(true, std::memory_order_release);
}

uint64_t StopRefusingOnThreadNamed() {
  g_namedOpen.store(false);
  return g_namedMade.load();
}

Paused::Paused() { ++t_paused; }
Paused::~Paused() { --t_paused; }

}  // namespace ndtest::alloc

// The replaceable forms the standard library routes its allocations
// through; the aligned ones keep the library's own pair.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
// Each block comes from malloc in Allocate, so free is its match.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

#include "refusing_new.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool t_open = false;
thread_local uint64_t t_made = 0;
thread_local uint64_t t_refused = 0;
thread_local int t_paused = 0;

void* Allocate(std::size_t size) {
  if (t_open && t_paused == 0 && ++t_made == t_refused) throw std::bad_alloc();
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
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

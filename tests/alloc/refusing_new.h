// The allocations of this executable's operator new, refused on request: the
// n-th allocation that the calling thread makes after Refuse(n) throws
// std::bad_alloc, as a full heap would. Other threads, and this one outside
// the window, allocate as usual. The module and the platform layer allocate
// through the same operator new, so their allocations are refused too.
#pragma once

#include <cstdint>

namespace ndtest::alloc {

// Opens the window: the n-th allocation of this thread from now on fails.
void Refuse(uint64_t n);
// Closes the window; answers how many allocations the thread made in it.
uint64_t StopRefusing();

// The same window on the thread named `name` (pthread_setname_np), which
// the test does not run itself: the n-th allocation that thread makes from
// now on fails. One such window at a time.
void RefuseOnThreadNamed(const char* name, uint64_t n);
// Closes it; answers how many allocations that thread made in it.
uint64_t StopRefusingOnThreadNamed();

// While one lives, this thread's allocations are neither counted nor refused.
class Paused {
 public:
  Paused();
  ~Paused();
  Paused(const Paused&) = delete;
  Paused& operator=(const Paused&) = delete;
};

}  // namespace ndtest::alloc

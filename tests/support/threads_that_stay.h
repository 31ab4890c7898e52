// Host threads that call the module once and live on: what a host's worker
// threads look like to the module, for tests that prove nothing of the
// module stays in them.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace ndtest {

// `count` threads each run `ask` once and then wait until `after` has run on
// the calling thread (which starts it once every thread has asked); then
// they end, and this returns once they have.
template <typename Ask, typename After>
void AskFromThreadsThatStay(int count, Ask ask, After after) {
  std::mutex mutex;
  std::condition_variable changed;
  int asked = 0;
  bool released = false;
  std::vector<std::thread> askers;
  for (int i = 0; i < count; ++i) {
    askers.emplace_back([&] {
      ask();
      std::unique_lock lock(mutex);
      ++asked;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return asked == count; });
  }
  after();
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  for (std::thread& asker : askers) asker.join();
}

}  // namespace ndtest

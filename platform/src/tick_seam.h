// The fake tick count of the test seams, shared by both sides of the layer.
// A fake count only answers GetTickCount; a virtual clock also drives Sleep
// and the time-outs of the waits, which then end when the count has moved on
// far enough, and only because a test moved it.
#pragma once

#include <optional>
#include <type_traits>

#include "win32/kernel.h"

namespace win32::detail {

// The attempt of a wait on the virtual clock, borrowed for the one call: it
// neither copies nor allocates, since every timed wait builds one, the
// detection thread's pause included, whether a virtual clock runs or not.
class Attempt {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Attempt>>>
  Attempt(F&& f)  // NOLINT: converts from any callable, as std::function does
      : m_pObject(const_cast<void*>(static_cast<const void*>(&f))),
        m_pfnCall([](void* object) { return static_cast<bool>((*static_cast<std::remove_reference_t<F>*>(object))()); }) {}
  bool operator()() const { return m_pfnCall(m_pObject); }

 private:
  void* m_pObject;
  bool (*m_pfnCall)(void*);
};

// The fake count while a test has set one; nothing while the count is real.
std::optional<DWORD> FakeTicks();

// A block of `milliseconds` (neither 0 nor INFINITE) on the virtual clock:
// calls `attempt` (a real wait of about a millisecond that answers whether
// what the caller waits for has come) until it answers true or the virtual
// count has moved `milliseconds` past its reading at the call. Answers
// nothing when no virtual clock runs, so that the caller waits in real time;
// else whether `attempt` succeeded before the virtual time-out.
std::optional<bool> OnVirtualClock(DWORD milliseconds, Attempt attempt);

}  // namespace win32::detail

// How a host call reads the traces the module makes for it: the module
// traces a call's outcome on the caller's thread, inside the call, so an
// observer opened on that thread for the call's length sees exactly those.
//
// Threading: an observer belongs to the thread that opens it and is seen by
// that thread's traces only; observers nest, and the innermost one sees a
// trace. It must close (go out of scope) on the thread that opened it.
#pragma once

#include <cstdarg>
#include <functional>

namespace ndhost {

class CallTraceObserver {
 public:
  // `observe` gets each trace made on this thread while the observer lives,
  // with the tracing thread's Winsock error at the time; `values` is the
  // trace's own list, to be read through a copy.
  using Observe = std::function<void(const char* format, va_list values, int socketError)>;

  explicit CallTraceObserver(Observe observe);
  ~CallTraceObserver();
  CallTraceObserver(const CallTraceObserver&) = delete;
  CallTraceObserver& operator=(const CallTraceObserver&) = delete;

  // Hands a trace to this thread's innermost observer; false when the
  // thread has none open.
  static bool Notify(const char* format, va_list values, int socketError);

 private:
  Observe m_Observe;
  CallTraceObserver* m_pOuter;
};

}  // namespace ndhost

#include "call_trace_observer.h"

#include <utility>

namespace ndhost {

namespace {

// The innermost observer open on this thread; null outside every call that
// opened one.
thread_local CallTraceObserver* t_pObserver = nullptr;

}  // namespace

CallTraceObserver::CallTraceObserver(Observe observe) : m_Observe(std::move(observe)), m_pOuter(t_pObserver) {
  t_pObserver = this;
}

CallTraceObserver::~CallTraceObserver() { t_pObserver = m_pOuter; }

bool CallTraceObserver::Notify(const char* format, va_list values, int socketError) {
  if (t_pObserver == nullptr) return false;
  t_pObserver->m_Observe(format, values, socketError);
  return true;
}

}  // namespace ndhost

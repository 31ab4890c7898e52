// Windows side of the platform layer.
#include "process_lock.h"

#include "system.h"

static_assert(sizeof(SRWLOCK) == sizeof(void*));

namespace win32::detail {

void ProcessLock::lock() { ::AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&m_state)); }

void ProcessLock::unlock() { ::ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&m_state)); }

}  // namespace win32::detail

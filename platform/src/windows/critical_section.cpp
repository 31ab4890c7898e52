// Windows side of the platform layer.
// Critical sections, the system's; the layer's structure is proven
// to be the system's, so a pointer to it passes as it is.
#include "win32/kernel.h"

namespace win32 {
using LayerCriticalSection = CRITICAL_SECTION;
}  // namespace win32

#include "layout_check.h"
#include "system.h"

ND_SAME_SIZE(win32::LayerCriticalSection, ::CRITICAL_SECTION);
ND_SAME_FIELD(win32::LayerCriticalSection, ::CRITICAL_SECTION, DebugInfo);
ND_SAME_FIELD(win32::LayerCriticalSection, ::CRITICAL_SECTION, LockCount);
ND_SAME_FIELD(win32::LayerCriticalSection, ::CRITICAL_SECTION, RecursionCount);
ND_SAME_FIELD(win32::LayerCriticalSection, ::CRITICAL_SECTION, OwningThread);
ND_SAME_FIELD(win32::LayerCriticalSection, ::CRITICAL_SECTION, LockSemaphore);
ND_SAME_FIELD(win32::LayerCriticalSection, ::CRITICAL_SECTION, SpinCount);

namespace win32 {

void WINAPI InitializeCriticalSection(LayerCriticalSection* section) {
  ::InitializeCriticalSection(reinterpret_cast<::CRITICAL_SECTION*>(section));
}
void WINAPI EnterCriticalSection(LayerCriticalSection* section) {
  ::EnterCriticalSection(reinterpret_cast<::CRITICAL_SECTION*>(section));
}
void WINAPI LeaveCriticalSection(LayerCriticalSection* section) {
  ::LeaveCriticalSection(reinterpret_cast<::CRITICAL_SECTION*>(section));
}
void WINAPI DeleteCriticalSection(LayerCriticalSection* section) {
  ::DeleteCriticalSection(reinterpret_cast<::CRITICAL_SECTION*>(section));
}

}  // namespace win32

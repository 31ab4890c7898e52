#include "notice_pacing.h"

#include <algorithm>

void NoticePacing::PassStarted(win32::DWORD now) {
  m_Starts[m_nNext] = now;
  m_nNext = (m_nNext + 1) % kMaxPasses;
  m_nStarted = std::min(m_nStarted + 1, kMaxPasses);
}

// Tick differences are unsigned, so that the rule holds across the wrap of
// the tick count.
win32::DWORD NoticePacing::HoldFor(win32::DWORD now) const {
  if (m_nStarted < kMaxPasses) return kSettle;
  const win32::DWORD sinceOldest = now - m_Starts[m_nNext];
  if (sinceOldest >= kWindow) return kSettle;
  return std::max(kSettle, kWindow - sinceOldest);
}

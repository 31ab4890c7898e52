// When a detection pass that an address-change notice started may run.
//
// A change of a link comes as a burst of notices: a link brought up is
// reported still without carrier and then up, a tenth of a millisecond
// apart. The pass waits kSettle after the notice that ended the pause, so
// that one pass reads the state the burst left instead of one pass per
// notice, the first of them finding a half-made change.
//
// However fast the notices come (links and namespaces that come and go all
// the time), a notice never starts a pass while kMaxPasses passes have
// started within the last kWindow: it then waits until the oldest of them is
// kWindow old. Single changes, and flaps, are not held beyond the settling.
//
// Threading: DetectionThread's alone.
#pragma once

#include <array>
#include <cstddef>

#include <win32/kernel.h>

class NoticePacing {
 public:
  static constexpr win32::DWORD kSettle = 5;
  static constexpr size_t kMaxPasses = 10;
  static constexpr win32::DWORD kWindow = 1000;

  // Every pass, however it was started, counts against the window.
  void PassStarted(win32::DWORD now);
  // How long a notice that comes at `now` waits before its pass.
  win32::DWORD HoldFor(win32::DWORD now) const;

 private:
  std::array<win32::DWORD, kMaxPasses> m_Starts{};  // a ring, oldest at m_nNext once full
  size_t m_nNext = 0;
  size_t m_nStarted = 0;  // counts up to kMaxPasses
};

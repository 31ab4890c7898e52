// The system's notice that an IPv4 address or a link changed: netdetect watch
// waits for it, beside its stop requests, and reads the module's address
// table only when one arrives, instead of on a clock.
//
// The system part lives in cli/posix/ (an rtnetlink socket subscribed to
// address and link messages) or cli/windows/ (NotifyAddrChange), one file.
//
// Threading: construct, use and destroy on the main thread. Ownership: holds
// the system's socket or request until destroyed.
#pragma once

#include <cstdint>

namespace ndcli {

class AddressChanges {
 public:
  AddressChanges();
  ~AddressChanges();
  AddressChanges(const AddressChanges&) = delete;
  AddressChanges& operator=(const AddressChanges&) = delete;

  // False when the system's notice cannot be had: the caller then reads the
  // table on a clock as before.
  bool Available() const { return m_nWaitable != kNone; }
  // Takes every notice that arrived so far; true when there was one. Never
  // blocks.
  bool Take();
  // What a wait watches for a notice (StopSignal::Wait): the socket's
  // descriptor (POSIX) or the request's event (Windows).
  intptr_t Waitable() const { return m_nWaitable; }

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t m_nWaitable = kNone;
};

}  // namespace ndcli

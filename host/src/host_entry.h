// Every function the module calls into the host stand-in (the root's and the
// system interface's slots, the imported functions) runs on the module's
// threads, under the module's C frames: no exception of the host's may cross
// there (a detection thread's destructor that traces would end the process).
// A refused allocation answers errNO_ROOM, as a full heap would; any other
// fault of the host's own errNOT_IMPLEMENTED, a call the host could not do.
#pragma once

#include <new>

#include <hostapi/abi.h>
#include <hostapi/errors.h>

namespace ndhost {

template <typename Body>
hostapi::tERROR AtHostEntry(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return hostapi::errNO_ROOM;
  } catch (...) {
    return hostapi::errNOT_IMPLEMENTED;
  }
}

// A slot's function behind AtHostEntry, with the slot's own signature:
// GuardedEntry<&Slots::SendMsg>::Call.
template <auto Fn>
struct GuardedEntry;

template <typename... Args, hostapi::tERROR(NDCALL* Fn)(Args...)>
struct GuardedEntry<Fn> {
  // Not noexcept in its type: the slot's signature is the plain one; the
  // body cannot throw, AtHostEntry being noexcept.
  static hostapi::tERROR NDCALL Call(Args... args) {
    return AtHostEntry([&] { return Fn(args...); });
  }
};

}  // namespace ndhost

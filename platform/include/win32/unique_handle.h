// One owner for every kind of operating-system handle: a move-only wrapper
// that closes what it holds exactly once, when it is reset or destroyed.
//
// What a kind of handle is comes from its traits type:
//   using Handle = ...;               the handle's type
//   static Handle Invalid();          the value that owns nothing
//   void Close(Handle) const;         gives back a handle that is not Invalid()
//                                     (may be static)
// A traits object may carry what closing needs (an ICMP handle is closed
// through the close function of the library that made it); stateless traits
// take no room.
//
// No system call is made here: the traits make them, so the header serves
// both systems and any layer (the host stand-in keeps its own traits for its
// own loader).
//
// Threading: an owner is used by one thread at a time, like the handle it
// holds.
#pragma once

#include <utility>

namespace win32 {

template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle, Traits traits = Traits()) noexcept
      : m_Traits(std::move(traits)), m_hOwned(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept
      : m_Traits(std::move(other.m_Traits)), m_hOwned(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      m_Traits = std::move(other.m_Traits);
      m_hOwned = other.Release();
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  Handle Get() const { return m_hOwned; }
  bool IsValid() const { return m_hOwned != Traits::Invalid(); }
  explicit operator bool() const { return IsValid(); }

  // Gives the handle up without closing it; the owner then holds nothing.
  Handle Release() { return std::exchange(m_hOwned, Traits::Invalid()); }
  // Closes the handle now, if there is one. The owner holds nothing before
  // the close runs, so a close that reaches this owner again finds it empty.
  void Reset() {
    if (IsValid()) m_Traits.Close(Release());
  }

 private:
  [[no_unique_address]] Traits m_Traits{};
  Handle m_hOwned = Traits::Invalid();
};

}  // namespace win32

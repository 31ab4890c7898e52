// A library with bound functions: one reference to a library of
// LoadLibraryA together with functions found in it by name, all of them or
// none. Either every function is bound and the library is held, or nothing is
// held and every function is null, so a caller never calls into a library
// that is gone and never holds a library it cannot use.
//
// Usage:
//   using IcmpLibrary = BoundLibrary<IcmpCreateFileFn, IcmpSendEchoFn>;
//   IcmpLibrary icmp = IcmpLibrary::Load("icmp.dll", {"IcmpCreateFile", "IcmpSendEcho"});
//   if (icmp) icmp.Function<IcmpCreateFileFn>()();
// Each function type must differ from the others; they are told apart by type.
//
// Threading: used by one thread at a time; the functions themselves may be
// called from any thread while the library is held.
#pragma once

#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

#include "handles.h"

namespace win32 {

template <typename... Fns>
class BoundLibrary {
 public:
  // The function names, in the order of the function types.
  using Names = std::array<const char*, sizeof...(Fns)>;

  BoundLibrary() = default;
  BoundLibrary(BoundLibrary&& other) noexcept
      : m_Library(std::move(other.m_Library)), m_Functions(std::exchange(other.m_Functions, {})) {}
  BoundLibrary& operator=(BoundLibrary&& other) noexcept {
    if (this != &other) {
      Reset();
      m_Library = std::move(other.m_Library);
      m_Functions = std::exchange(other.m_Functions, {});
    }
    return *this;
  }
  BoundLibrary(const BoundLibrary&) = delete;
  BoundLibrary& operator=(const BoundLibrary&) = delete;
  ~BoundLibrary() = default;

  // Looks up every name in `library`, in order; when one is missing the
  // library is freed here and the result holds nothing.
  static BoundLibrary Bind(UniqueLibrary library, const Names& names) {
    BoundLibrary bound;
    if (!library) return bound;
    if (bound.LookUp(library.Get(), names, std::index_sequence_for<Fns...>{})) {
      bound.m_Library = std::move(library);
    } else {
      bound.m_Functions = {};
    }
    return bound;
  }
  // LoadLibraryA of `name`, then Bind.
  static BoundLibrary Load(const char* name, const Names& names) {
    return Bind(UniqueLibrary(LoadLibraryA(name)), names);
  }

  explicit operator bool() const { return static_cast<bool>(m_Library); }
  HMODULE Handle() const { return m_Library.Get(); }
  // The bound function of type Fn, null when nothing is held.
  template <typename Fn>
  Fn Function() const {
    return std::get<Fn>(m_Functions);
  }

  // Gives the library reference up without freeing it (its new owner frees
  // it); the functions are forgotten.
  HMODULE Release() {
    m_Functions = {};
    return m_Library.Release();
  }
  // Frees the library now, if one is held.
  void Reset() {
    m_Functions = {};
    m_Library.Reset();
  }

 private:
  template <std::size_t... I>
  bool LookUp(HMODULE library, const Names& names, std::index_sequence<I...>) {
    ((std::get<I>(m_Functions) = reinterpret_cast<std::tuple_element_t<I, std::tuple<Fns...>>>(
          GetProcAddress(library, names[I]))),
     ...);
    return ((std::get<I>(m_Functions) != nullptr) && ...);
  }

  UniqueLibrary m_Library;
  std::tuple<Fns...> m_Functions{};
};

}  // namespace win32

// The binary contract between the component host and a plug-in module.
//
// Everything the host reads or writes in memory is described here as a
// layout: tables are arrays of function pointers indexed by slot number, never
// C++ virtual tables. Both the host stand-in and the module include this
// header; it includes nothing of the project.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <type_traits>

// Calling convention of every table function: the platform default (cdecl)
// on every system, so the host and the module agree without saying more.
#define NDCALL

// Calling convention of the image entry point. On Windows the module's entry
// is the image entry of its DLL, which the system loader calls too, and the
// loader calls it with stdcall (the callee pops its three arguments); the
// host calls the same address, so it must use stdcall as well. Elsewhere the
// entry is an ordinary function with the platform default.
#if defined(_WIN32)
#define NDENTRY __stdcall
#else
#define NDENTRY
#endif

namespace hostapi {

using tERROR = int32_t;  // host error code: negative on failure
using tDWORD = uint32_t;
using tBOOL = int32_t;  // 32-bit boolean of the entry point and the methods

// A generic table entry. Each slot is cast to its real signature by the caller
// (see Slot below); the table itself is just an array of these.
using tFn = void(NDCALL*)();
using tTable = const tFn*;

// An interface: a struct whose first word points to a table.
struct tIface {
  tTable table;
};

// Fetches slot `slot` of the table of `iface` as a function of type Sig.
template <typename Sig>
inline Sig Slot(const void* iface, unsigned slot) {
  return reinterpret_cast<Sig>(static_cast<const tIface*>(iface)->table[slot]);
}

// A function as the entry of a slot whose signature is Sig. The function must
// have exactly that type, so that whoever reads the slot with Slot<Sig> calls
// it as it was written; a mismatch fails to compile.
template <typename Sig, typename Fn>
inline tFn TableEntry(Fn* fn) {
  static_assert(std::is_same_v<Fn*, Sig>, "a table entry must have its slot's signature");
  return reinterpret_cast<tFn>(fn);
}

// Header of every host object (the NetDetect object, the root object):
// word 0 the object's own interface table, word 1 the system interface table
// (its address is the object's system interface), word 2 the host's word.
// The object's own data follows at offset sizeof(tObjectHeader).
struct tObjectHeader {
  tTable iface;
  tTable sys;
  tDWORD hostWord;
};

// The system interface of an object is the address of its word 1.
inline tIface* SystemInterfaceOf(void* object) {
  return reinterpret_cast<tIface*>(&static_cast<tObjectHeader*>(object)->sys);
}
inline tObjectHeader* ObjectOfSystemInterface(tIface* sys) {
  return reinterpret_cast<tObjectHeader*>(reinterpret_cast<tTable*>(sys) - 1);
}

// The root object is laid out like any host object: word 0 its table, word 1
// its system interface.
using tRoot = tObjectHeader;

// "A pointer with every bit set" in place of a pointer to a size: SendMsg of a
// record that the host fills.
inline tDWORD* RecordSizeMarker() {
  return reinterpret_cast<tDWORD*>(~uintptr_t{0});
}

// One entry of the registration property table: six fields, the value field
// pointer-sized (24 bytes when pointers are 4 bytes).
struct tPropEntry {
  tDWORD id;
  uintptr_t value;
  tDWORD size;
  tDWORD word4;
  tDWORD word5;
  tDWORD word6;
};
static_assert(sizeof(void*) != 4 || sizeof(tPropEntry) == 24);
static_assert(sizeof(void*) != 4 || sizeof(tObjectHeader) == 12);

// Image entry point: (root object, reason, address of a 32-bit result).
using tEntryPoint = tBOOL(NDENTRY*)(tRoot* root, tDWORD reason, tDWORD* result);

enum LoadReason : tDWORD {
  kReasonLoad = 100,
  kReasonUnload = 101,
};

}  // namespace hostapi

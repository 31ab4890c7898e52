/*
 * Gives each live host its own set of plain function pointers to hand to a module. The template is
 * instantiated once per pool index, and its functions look up their entry in g_holders on every
 * call and forward to HostSlots with the host found there. A host claims an index first, then
 * fetches pointers with it through ImportFunction. After a release the same pointers pass a null
 * host, until another claim of that index makes them reach the new holder.
 */
#include "imports.h"

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include <hostapi/errors.h>
#include <hostapi/host.h>

#include "host_slots.h"

namespace ndhost {

namespace {

// Null marks a free index. Atomic, because the forwarding functions read it without taking
// g_claimMutex.
std::array<std::atomic<Host*>, kMaxLiveHosts> g_holders{};
std::mutex g_claimMutex;  // serialises claims, so two hosts never take one index

template <int N>
struct ImportSet {
  static hostapi::tERROR NDCALL Trace(void* object, hostapi::tDWORD level, const char* format,
                                      va_list values) {
    return HostSlots::Trace(g_holders[N].load(), object, level, format, values);
  }
  static hostapi::tERROR NDCALL Now(uint64_t* now) { return HostSlots::Now(g_holders[N].load(), now); }
  static hostapi::tERROR NDCALL StringToBuffer(char* buffer, hostapi::tDWORD bufferSize,
                                               hostapi::tDWORD codePage, const uint16_t* source,
                                               hostapi::tDWORD sourceBytes, hostapi::tDWORD sourceCodePage,
                                               hostapi::tDWORD flags, hostapi::tDWORD* length) {
    return HostSlots::StringToBuffer(g_holders[N].load(), buffer, bufferSize, codePage, source,
                                     sourceBytes, sourceCodePage, flags, length);
  }
  static hostapi::tERROR NDCALL BufferToString(hostapi::tHostString* string, hostapi::tDWORD start,
                                               hostapi::tDWORD count, const char* text,
                                               hostapi::tDWORD textBytes, hostapi::tDWORD codePage) {
    return HostSlots::BufferToString(g_holders[N].load(), string, start, count, text, textBytes, codePage);
  }
};

struct Functions {
  hostapi::tHostTrace trace;
  hostapi::tHostNow now;
  hostapi::tStringToBuffer stringToBuffer;
  hostapi::tBufferToString bufferToString;
};

// Entry i of the result holds the addresses of ImportSet<i>, so a claimed index can subscript the
// table directly.
template <size_t... N>
constexpr std::array<Functions, sizeof...(N)> MakeSets(std::index_sequence<N...>) {
  return {Functions{&ImportSet<N>::Trace, &ImportSet<N>::Now, &ImportSet<N>::StringToBuffer,
                    &ImportSet<N>::BufferToString}...};
}

constexpr auto kSets = MakeSets(std::make_index_sequence<kMaxLiveHosts>());

}  // namespace

int ClaimImportSet(Host* host) {
  std::lock_guard lock(g_claimMutex);
  for (int i = 0; i < kMaxLiveHosts; ++i) {
    if (g_holders[i].load() == nullptr) {
      g_holders[i].store(host);
      return i;
    }
  }
  return -1;
}

// An index outside the pool, such as the -1 of a failed claim, is ignored.
void ReleaseImportSet(int set) {
  std::lock_guard lock(g_claimMutex);
  if (set >= 0 && set < kMaxLiveHosts) g_holders[set].store(nullptr);
}

// The index must come from a successful claim, since it subscripts kSets unchecked. The casts
// erase the signature: callers must cast back to the import's own type before calling.
hostapi::tFn ImportFunction(int set, Import which) {
  const Functions& f = kSets[static_cast<size_t>(set)];
  switch (which) {
    case Import::kTrace: return reinterpret_cast<hostapi::tFn>(f.trace);
    case Import::kNow: return reinterpret_cast<hostapi::tFn>(f.now);
    case Import::kStringToBuffer: return reinterpret_cast<hostapi::tFn>(f.stringToBuffer);
    case Import::kBufferToString: return reinterpret_cast<hostapi::tFn>(f.bufferToString);
  }
  return nullptr;
}

}  // namespace ndhost

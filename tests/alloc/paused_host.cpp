#include "paused_host.h"

#include <algorithm>
#include <atomic>

#include "refusing_new.h"

namespace ndtest::alloc {
namespace {

using hostapi::tFn;

// The host's own functions, by slot. The stand-in's slots are the same
// functions for every host (each finds its host through the table), so one
// copy serves every run.
std::atomic<tFn> g_Root[hostapi::kRootSlotCount];
std::atomic<tFn> g_Sys[hostapi::kSysSlotCount];
// The imports, in the order of kImports.
const hostapi::tImportId kImports[] = {hostapi::kImportHostTrace, hostapi::kImportHostNow,
                                       hostapi::kImportStringToBuffer,
                                       hostapi::kImportBufferToString};
std::atomic<tFn> g_Import[std::size(kImports)];

// Calls the host's function `(*Originals)[Index]` with the refusals paused.
template <std::atomic<tFn>* Originals, unsigned Index, typename Sig>
struct PausedCall;
template <std::atomic<tFn>* Originals, unsigned Index, typename R, typename... A>
struct PausedCall<Originals, Index, R(NDCALL*)(A...)> {
  static R NDCALL Call(A... args) {
    const Paused paused;
    return reinterpret_cast<R(NDCALL*)(A...)>(Originals[Index].load())(args...);
  }
};

template <std::atomic<tFn>* Originals, unsigned Index, typename Sig, unsigned N>
void Pause(hostapi::tTable host, tFn (&slots)[N]) {
  Originals[Index] = host[Index];
  slots[Index] = hostapi::TableEntry<Sig>(&PausedCall<Originals, Index, Sig>::Call);
}

template <unsigned Index, typename Sig>
tFn PausedImport(tFn original) {
  g_Import[Index] = original;
  return hostapi::TableEntry<Sig>(&PausedCall<g_Import, Index, Sig>::Call);
}

bool Is(const hostapi::tImportId& id, hostapi::tDWORD pluginId, hostapi::tDWORD functionId) {
  return id.pluginId == pluginId && id.functionId == functionId;
}

// ResolveImport of the host, then the function it gave handed out paused.
hostapi::tERROR NDCALL ResolvePaused(hostapi::tRoot* root, tFn* slot, hostapi::tDWORD pluginId,
                                     hostapi::tDWORD functionId, hostapi::tDWORD last) {
  hostapi::tERROR result;
  {
    const Paused paused;
    result = reinterpret_cast<hostapi::tResolveImport>(g_Root[hostapi::kRootResolveImport].load())(
        root, slot, pluginId, functionId, last);
  }
  if (slot == nullptr || *slot == nullptr) return result;
  if (Is(kImports[0], pluginId, functionId)) *slot = PausedImport<0, hostapi::tHostTrace>(*slot);
  if (Is(kImports[1], pluginId, functionId)) *slot = PausedImport<1, hostapi::tHostNow>(*slot);
  if (Is(kImports[2], pluginId, functionId)) *slot = PausedImport<2, hostapi::tStringToBuffer>(*slot);
  if (Is(kImports[3], pluginId, functionId)) *slot = PausedImport<3, hostapi::tBufferToString>(*slot);
  return result;
}

template <unsigned N>
void CopyTable(hostapi::tTable host, const void*& owner, tFn (&slots)[N]) {
  owner = reinterpret_cast<const void* const*>(host)[-1];
  std::copy(host, host + N, slots);
}

void PauseSys(hostapi::tTable host, tFn (&slots)[hostapi::kSysSlotCount]) {
  Pause<g_Sys, hostapi::kSysSendMsg, hostapi::tSendMsg>(host, slots);
  Pause<g_Sys, hostapi::kSysHostAlloc, hostapi::tHostAlloc>(host, slots);
  Pause<g_Sys, hostapi::kSysHostRealloc, hostapi::tHostRealloc>(host, slots);
  Pause<g_Sys, hostapi::kSysHostFree, hostapi::tHostFree>(host, slots);
}

}  // namespace

PausedHost::PausedHost(ndhost::Host& host) {
  hostapi::tRoot* root = host.root();
  CopyTable(root->iface, m_Root.owner, m_Root.slots);
  g_Root[hostapi::kRootResolveImport] = root->iface[hostapi::kRootResolveImport];
  m_Root.slots[hostapi::kRootResolveImport] = hostapi::TableEntry<hostapi::tResolveImport>(&ResolvePaused);
  Pause<g_Root, hostapi::kRootFindSerializableDescriptor, hostapi::tFindSerializableDescriptor>(
      root->iface, m_Root.slots);
  Pause<g_Root, hostapi::kRootCreateSerializable, hostapi::tCreateSerializable>(root->iface, m_Root.slots);
  Pause<g_Root, hostapi::kRootDestroySerializable, hostapi::tDestroySerializable>(root->iface, m_Root.slots);
  Pause<g_Root, hostapi::kRootAddRefSerializable, hostapi::tAddRefSerializable>(root->iface, m_Root.slots);
  root->iface = m_Root.slots;
  // The root's system interface: the heap of module-wide buffers.
  CopyTable(root->sys, m_Sys.owner, m_Sys.slots);
  PauseSys(root->sys, m_Sys.slots);
  root->sys = m_Sys.slots;
}

void PausedHost::Object(void* object) {
  // Every object of a host carries the same system table: the one copied.
  static_cast<hostapi::tObjectHeader*>(object)->sys = m_Sys.slots;
}

}  // namespace ndtest::alloc

#include "hostcalls/module_state.h"

#include <atomic>

namespace {

std::atomic<hostapi::tRoot*> g_Root{nullptr};

// One slot per imported host function. Resolved on first use, kept for the
// life of the image: an unload clears the root, not the slots.
struct ImportSlot {
  std::atomic<hostapi::tFn> fn{nullptr};
};
ImportSlot g_HostTrace, g_HostNow, g_StringToBuffer, g_BufferToString;

// Resolves `slot` through the root when it is still empty. Concurrent first
// uses may both resolve; they store the same function.
template <typename Fn>
Fn Resolve(ImportSlot& slot, const hostapi::tImportId& id) {
  hostapi::tFn fn = slot.fn.load(std::memory_order_acquire);
  if (fn == nullptr) {
    hostapi::tRoot* root = g_Root.load(std::memory_order_acquire);
    if (root == nullptr) return nullptr;
    hostapi::Slot<hostapi::tResolveImport>(root, hostapi::kRootResolveImport)(
        root, &fn, id.pluginId, id.functionId, id.last);
    if (fn != nullptr) slot.fn.store(fn, std::memory_order_release);
  }
  return reinterpret_cast<Fn>(fn);
}

}  // namespace

hostapi::tRoot* RootObject() { return g_Root.load(std::memory_order_acquire); }

void SetRootObject(hostapi::tRoot* root) { g_Root.store(root, std::memory_order_release); }

hostapi::tIface* RootSystemInterface() {
  hostapi::tRoot* root = RootObject();
  return root ? hostapi::SystemInterfaceOf(root) : nullptr;
}

hostapi::tHostTrace GetHostTrace() {
  return Resolve<hostapi::tHostTrace>(g_HostTrace, hostapi::kImportHostTrace);
}
hostapi::tHostNow GetHostNow() {
  return Resolve<hostapi::tHostNow>(g_HostNow, hostapi::kImportHostNow);
}
hostapi::tStringToBuffer GetStringToBuffer() {
  return Resolve<hostapi::tStringToBuffer>(g_StringToBuffer, hostapi::kImportStringToBuffer);
}
hostapi::tBufferToString GetBufferToString() {
  return Resolve<hostapi::tBufferToString>(g_BufferToString, hostapi::kImportBufferToString);
}

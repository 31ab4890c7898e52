// The host side of the unload test, in a library of its own that the test
// program loads and unloads: the host stand-in links the platform layer, so
// the layer is in the process only while this library is. The test's own
// threads call ndtest_unload_ask, as a host's worker threads would.
#include <host/host.h>
#include <hostapi/abi.h>

namespace {

struct Loaded {
  ndhost::Host host;
  void* object = nullptr;
};

}  // namespace

#define NDTEST_UNLOAD_EXPORT extern "C" __attribute__((visibility("default")))

// Loads the module, makes an object and subscribes it to network events
// (its detection thread starts, and asks for address-change notices). Null
// when one of these failed.
NDTEST_UNLOAD_EXPORT void* ndtest_unload_load(const char* modulePath) {
  auto* loaded = new Loaded;
  const bool ok = loaded->host.Load(modulePath).ok() &&
                  loaded->host.CallEntry(hostapi::kReasonLoad).returned == 1 &&
                  (loaded->object = loaded->host.CreateObject().object) != nullptr &&
                  loaded->host.Subscribe(loaded->object, 0) == 0;
  if (ok) return loaded;
  delete loaded;
  return nullptr;
}

// GetLastIpAddrChange on the calling thread.
NDTEST_UNLOAD_EXPORT unsigned ndtest_unload_ask(void* loaded) {
  auto* l = static_cast<Loaded*>(loaded);
  hostapi::tDWORD time = 0;
  return l->host.GetLastIpAddrChange(l->object, &time);
}

// Closes the object and unloads the module; answers the host-heap blocks
// left.
NDTEST_UNLOAD_EXPORT unsigned long ndtest_unload_close(void* loaded) {
  auto* l = static_cast<Loaded*>(loaded);
  l->host.CloseObject(l->object);
  l->host.Unload();
  const unsigned long left = l->host.heap().Stats().blocksOutstanding;
  delete l;
  return left;
}

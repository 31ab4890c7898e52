// Module-wide state: the host's root object and the host functions imported
// from other plug-ins. One instance per loaded module image.
//
// Threading: the root pointer is written by the entry point (the host's
// loading thread) and read everywhere. The import slots are resolved on first
// use without a lock: two threads may both resolve a slot and store the same
// function, which is harmless, so the slots are relaxed atomics.
#pragma once

#include <hostapi/abi.h>
#include <hostapi/host.h>

// The host's root object, null while the module is not loaded.
hostapi::tRoot* RootObject();
void SetRootObject(hostapi::tRoot* root);
// The root object's system interface, or null without a root object. Heap of
// module-wide buffers and host strings.
hostapi::tIface* RootSystemInterface();

// Host functions of other plug-ins, resolved through the root on first use
// and kept for the life of the image (across unload and load). Null when the
// host offers none (or there is no root).
hostapi::tHostTrace GetHostTrace();
hostapi::tHostNow GetHostNow();
hostapi::tStringToBuffer GetStringToBuffer();
hostapi::tBufferToString GetBufferToString();

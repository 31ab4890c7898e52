// The owner of a Detector as the engine below the NetDetect object sees it
// (detect/, inet/): a host object, named by each of the engine's traces, whose
// system interface carries each message the engine sends. Nothing else of the
// object is reachable through it: its own data stays with the object.
//
// Threading: set by ObjectInitDone before any subscriber; cleared only at a
// close from a message handler (Detector::Orphan), where DetectionThread is
// not reading it, after which the engine sends nothing more and its traces
// name the module's root (Trace).
#pragma once

#include <hostapi/abi.h>
#include <hostapi/errors.h>
#include <hostapi/netdetect.h>

#include "hostcalls/host_calls.h"

using tOwner = hostapi::tObjectHeader;

namespace host {

// Sends a message of the module's class through the owner's system
// interface. Without an owner the message fails as one the host refused.
inline hostapi::tERROR SendToOwner(tOwner* owner, hostapi::tDWORD msgId, void* buffer,
                                   hostapi::tDWORD* size) {
  if (owner == nullptr) return hostapi::errPARAMETER_INVALID;
  return SendMsg(hostapi::SystemInterfaceOf(owner), hostapi::NetDetectMsgClass, msgId, buffer,
                 size);
}

}  // namespace host

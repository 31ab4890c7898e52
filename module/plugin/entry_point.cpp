#include "entry_point.h"

#include "hostcalls/host_boundary.h"
#include "hostcalls/module_state.h"
#include "hostcalls/trace.h"
#include "module_detectors.h"
#include "registration.h"

namespace {

hostapi::tBOOL OnEntry(hostapi::tRoot* root, hostapi::tDWORD reason, hostapi::tDWORD* result) {
  switch (reason) {
    case hostapi::kReasonLoad: {
      SetRootObject(root);
      *result = 0;
      hostapi::tERROR code = RegisterNetDetect(root);
      *result = static_cast<hostapi::tDWORD>(code);
      if (code < 0) {
        Trace(root, hostapi::trace::kCannotRegister);
        return 0;
      }
      return 1;
    }
    case hostapi::kReasonUnload:
      // Detectors closed from their own threads are waited for while the
      // module is still there to run them. Nothing else is released:
      // resolved host functions survive an unload.
      ModuleEndedDetectors().DeleteAtUnload();
      SetRootObject(nullptr);
      return 1;
    default:
      // The operating system's own notifications arrive here too.
      return 1;
  }
}

}  // namespace

// An exception of the load or the unload is answered as a failed load is.
extern "C" hostapi::tBOOL NDENTRY NetDetectEntryPoint(hostapi::tRoot* root, hostapi::tDWORD reason,
                                                     hostapi::tDWORD* result) {
  return AnswerAtEntry(root, "entry point", hostapi::tBOOL(0),
                       [&] { return OnEntry(root, reason, result); });
}

#include "entry_point.h"

#include "module_state.h"
#include "registration.h"
#include "trace.h"

extern "C" hostapi::tBOOL NDENTRY NetDetectEntryPoint(hostapi::tRoot* root, hostapi::tDWORD reason,
                                                     hostapi::tDWORD* result) {
  switch (reason) {
    case hostapi::kReasonLoad: {
      SetRootObject(root);
      *result = 0;
      hostapi::tERROR code = RegisterNetDetect(root);
      *result = static_cast<hostapi::tDWORD>(code);
      if (code < 0) {
        Trace(root, kTraceError, "cannot register \"NETDETECT\" interface");
        return 0;
      }
      return 1;
    }
    case hostapi::kReasonUnload:
      // Nothing else is released: resolved host functions survive an unload.
      SetRootObject(nullptr);
      return 1;
    default:
      // The operating system's own notifications arrive here too.
      return 1;
  }
}

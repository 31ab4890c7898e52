#include "module_detectors.h"

namespace {

// Made when the image is loaded and destroyed when it goes, after the unload
// has deleted what it holds.
EndedDetectors g_EndedDetectors;

}  // namespace

EndedDetectors& ModuleEndedDetectors() { return g_EndedDetectors; }

// The module's closed Detectors: one list for the loaded image, with which
// ObjectInit makes every Detector and to which ObjectClose and the unload
// hand them (detect/ended_detectors.h says who deletes which, and when).
#pragma once

#include "detect/ended_detectors.h"

EndedDetectors& ModuleEndedDetectors();

// The image entry point: the only way in. The link sets the ELF entry address
// of the module to it; the host calls it with (root, reason, &result).
#pragma once

#include <hostapi/abi.h>

extern "C" hostapi::tBOOL NDENTRY NetDetectEntryPoint(hostapi::tRoot* root, hostapi::tDWORD reason,
                                                     hostapi::tDWORD* result);

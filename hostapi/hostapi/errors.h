// Host error codes that cross the boundary, by name. Negative means failure.
#pragma once

#include "abi.h"

namespace hostapi {

inline constexpr tERROR errOK = 0;
inline constexpr tERROR errNO_TRACE = tERROR(0x80000040);  // also: system error not listed
inline constexpr tERROR errNO_ROOM = tERROR(0x80000041);
inline constexpr tERROR errNOT_SUPPORTED = tERROR(0x80000042);
inline constexpr tERROR errRESERVED_METHOD = tERROR(0x80000043);
inline constexpr tERROR errBUFFER_TOO_SMALL = tERROR(0x80000044);  // also: heap block refused
inline constexpr tERROR errPARAMETER_INVALID = tERROR(0x80000046);
inline constexpr tERROR errINET_NOT_AVAILABLE = tERROR(0x8000004B);
inline constexpr tERROR errRECORD_MISMATCH = tERROR(0x8000005D);
inline constexpr tERROR errRECORD_MISMATCH_ERROR = tERROR(0x800000C0);  // 0x8000005D + 99
inline constexpr tERROR errNO_ROOT = tERROR(0x8000006B);
inline constexpr tERROR errOBJECT_DEFAULT = tERROR(0x800000C2);
inline constexpr tERROR errNO_DETECTOR = tERROR(0x800000C7);
inline constexpr tERROR errSTRING_RANGE = tERROR(0x80064001);

// Answered by host slots that the stand-in does not implement.
inline constexpr tERROR errNOT_IMPLEMENTED = tERROR(0x80000001);

inline constexpr bool Failed(tERROR e) { return e < 0; }

}  // namespace hostapi

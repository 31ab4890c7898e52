// Host tables the module calls into: the root object, the system interface of
// every host object, the HostLock, and the functions other plug-ins export.
#pragma once

#include "abi.h"

namespace hostapi {

struct tPropEntry;

// ---- Root object table -------------------------------------------------------
enum RootSlot : unsigned {
  kRootRegisterInterface = 0,
  kRootResolveImport = 14,
  kRootFindSerializableDescriptor = 29,
  kRootCreateSerializable = 30,
  kRootDestroySerializable = 31,
  kRootAddRefSerializable = 48,
  kRootSlotCount = 64,
};

// RegisterInterface: 13 arguments after the root.
using tRegisterInterface = tERROR(NDCALL*)(tRoot* root, tDWORD iid, tDWORD pluginId,
                                           tDWORD arg3, tDWORD arg4, tDWORD arg5,
                                           const tFn* internalTable, tDWORD internalCount,
                                           const tFn* externalTable, tDWORD externalCount,
                                           const tPropEntry* props, tDWORD propCount,
                                           tDWORD dataSize, tDWORD last);
// Fills *slot with the function (pluginId, functionId), or leaves it null.
using tResolveImport = tERROR(NDCALL*)(tRoot* root, tFn* slot, tDWORD pluginId,
                                       tDWORD functionId, tDWORD last);
// *descriptor: an array of pointer-sized words whose word 4 is the handler.
using tFindSerializableDescriptor = tERROR(NDCALL*)(tRoot* root, const uintptr_t** descriptor,
                                                    tDWORD serId);
using tCreateSerializable = tERROR(NDCALL*)(tRoot* root, tDWORD serId, void** record);
using tDestroySerializable = tERROR(NDCALL*)(tRoot* root, void* record);
using tAddRefSerializable = tERROR(NDCALL*)(tRoot* root, void* record);

// Word of a serializable descriptor that points to its handler, and the
// handler's slots (the handler is an interface: first word its table).
inline constexpr unsigned kDescriptorHandlerWord = 4;
enum HandlerSlot : unsigned {
  kHandlerInit = 0,      // (handler, record, 0)
  kHandlerFinalize = 2,  // (handler, record)
  kHandlerSlotCount = 3,
};
using tHandlerInit = tERROR(NDCALL*)(tIface* handler, void* record, tDWORD zero);
using tHandlerFinalize = tERROR(NDCALL*)(tIface* handler, void* record);

// ---- System interface (iObj) table ------------------------------------------
enum SysSlot : unsigned {
  kSysSendMsg = 28,
  kSysCreateChildObject = 45,
  kSysHostAlloc = 52,
  kSysHostRealloc = 53,
  kSysHostFree = 54,
  kSysSlotCount = 82,
};

// size: null for a notice, a pointer to a 32-bit size for an answer the host
// writes, RecordSizeMarker() for a record that the host fills.
using tSendMsg = tERROR(NDCALL*)(tIface* sys, tDWORD msgClass, tDWORD msgId, void* context,
                                 void* buffer, tDWORD* size);
using tCreateChildObject = tERROR(NDCALL*)(tIface* sys, tIface** object, tDWORD iid,
                                           tDWORD arg3, tDWORD arg4);
using tHostAlloc = tERROR(NDCALL*)(tIface* sys, void** block, tDWORD size);
// HostRealloc: *block receives a block of `size` bytes holding the contents
// of `old` (null `old`: a fresh block). Whatever the result, `old` is the
// host's again once the call was made: the caller neither reads nor frees
// it. On refusal (a negative result, or success with *block null) what
// becomes of the old block is the host's policy (the stand-in frees it), and
// whatever *block holds is no block. A caller whose data must survive a
// refusal takes a new block with HostAlloc and frees the old one after.
using tHostRealloc = tERROR(NDCALL*)(tIface* sys, void** block, void* old, tDWORD size);
using tHostFree = tERROR(NDCALL*)(tIface* sys, void* block);

inline constexpr tDWORD IID_HOSTLOCK = 17;

// ---- HostLock ----------------------------------------------------------------
enum LockSlot : unsigned {
  kLockLock = 0,    // (lock, 1): non-negative when held
  kLockUnlock = 1,  // (lock, 0)
  kLockSlotCount = 2,
};
using tLockFn = tERROR(NDCALL*)(tIface* lock, tDWORD arg);

// ---- Functions of other plug-ins, resolved with ResolveImport -----------------
struct tImportId {
  tDWORD pluginId;
  tDWORD functionId;
  tDWORD last;  // last word of ResolveImport
};
inline constexpr tImportId kImportHostTrace{1, 0x5EC5256C, 2};
inline constexpr tImportId kImportHostNow{5, 0x3A5A2BBE, 0};
inline constexpr tImportId kImportStringToBuffer{38, 0x10A92E27, 0};
inline constexpr tImportId kImportBufferToString{38, 0x0A02700B, 0};

struct tHostString;

// object: the object that the trace names (pointer to its word 0).
using tHostTrace = tERROR(NDCALL*)(void* object, tDWORD level, const char* format,
                                   va_list values);
// Writes a 64-bit count of 10-ns units since 1 January of year 1, 0 for no time.
using tHostNow = tERROR(NDCALL*)(uint64_t* now);
// HostNow's count: 10-ns units since 1 January of year 1. Its value at
// 1 January 1970 and its units per second give the Unix seconds of a change.
inline constexpr uint64_t kHostTimeAtUnixEpoch = 6213559680000000000ULL;
inline constexpr uint64_t kHostTimeUnitsPerSecond = 100000000ULL;
static_assert(kHostTimeAtUnixEpoch == 0x563AFF9BAD170000ULL);
// Converts UTF-16 text to the host's 8-bit text. Answers errBUFFER_TOO_SMALL
// with *length set to the size needed when the buffer is too small.
using tStringToBuffer = tERROR(NDCALL*)(char* buffer, tDWORD bufferSize, tDWORD codePage,
                                        const uint16_t* source, tDWORD sourceBytes,
                                        tDWORD sourceCodePage, tDWORD flags, tDWORD* length);
// Fills a host string from 8-bit text: (string, start 0, count 0xFFFF, text,
// text bytes 0 meaning "up to its zero byte", code page).
using tBufferToString = tERROR(NDCALL*)(tHostString* string, tDWORD start, tDWORD count,
                                        const char* text, tDWORD textBytes, tDWORD codePage);

inline constexpr tDWORD kCodePageHost8Bit = 0xFFFFFFF4;  // -12: the host's 8-bit text
inline constexpr tDWORD kCodePageUtf16 = 1200;
inline constexpr tDWORD kStringToBufferFlags = 0x10000;
inline constexpr tDWORD kWholeString = 0xFFFF;

}  // namespace hostapi

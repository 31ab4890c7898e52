// The NETDETECT interface as the host and its clients see it: ids, the
// registration tables, the method slots, the messages and the records.
#pragma once

#include "abi.h"

namespace hostapi {

inline constexpr tDWORD IID_NETDETECT = 58019;  // 0xE2A3
inline constexpr tDWORD PID_NETDETECT = 58041;  // 0xE2B9

// ---- Registration ------------------------------------------------------------
inline constexpr tDWORD kInternalTableSize = 12;
enum InternalSlot : unsigned {
  kObjectConstruct = 1,  // (object, flag)
  kObjectInit = 2,       // (object)
  kObjectInitDone = 3,   // (object)
  kObjectClose = 5,      // (object)
};
using tObjectConstruct = tERROR(NDCALL*)(void* object, tDWORD flag);
using tObjectCallback = tERROR(NDCALL*)(void* object);

inline constexpr tDWORD kPropertyCount = 2;
inline constexpr tDWORD kPropertyId1 = 0x21A00082;
inline constexpr tDWORD kPropertyId2 = 0x20900083;

// ---- iNetDetect methods, in slot order (also the external method table) -----
enum NetDetectSlot : unsigned {
  kIsInetAvailable = 0,
  kReservedMethod = 1,
  kGetLastIpAddrChange = 2,
  kSubscribe = 3,
  kUnsubscribe = 4,
  kNetDetectSlotCount = 5,
};
using tIsInetAvailable = tERROR(NDCALL*)(void* object);
using tReservedMethod = tERROR(NDCALL*)(void* object);
using tGetLastIpAddrChange = tERROR(NDCALL*)(void* object, tDWORD* lastChangeTime);
using tSubscribe = tERROR(NDCALL*)(void* object, tBOOL inet);
using tUnsubscribe = tERROR(NDCALL*)(void* object, tBOOL inet);

// ---- Messages ----------------------------------------------------------------
inline constexpr tDWORD NetDetectMsgClass = 0xA3556212;
enum NetDetectMsg : tDWORD {
  pm_NETWORK_AVAILABLE = 0x1000,
  pm_INTERNET_AVAILABLE = 0x1001,
  pm_POLL_NOTICE = 0x1002,
  pm_GET_PROXY_ADDRESS = 0x1003,     // buffer: cProxyAddressRequest
  pm_GET_PING_SERVER_FLAGS = 0x1004, // buffer: 32-bit flags word, size 4
  pm_GET_INET_SERVER_URLS = 0x1005,  // buffer: cInetServerUrlsRequest
};

// Probe flags answered to pm_GET_PING_SERVER_FLAGS.
enum PingFlags : tDWORD {
  pfIcmp = 0x1,
  pfConnect = 0x2,
  pfHttp = 0x4,
  pfNotFetched = 0x8000,
};

// ---- The module's own setting -------------------------------------------------
// A DWORD under HKEY_LOCAL_MACHINE: non-zero, the module never loads the
// dial-up library.
inline constexpr const char* kDialupSwitchKey = "SOFTWARE\\ZanderothLab";
inline constexpr const char* kDialupSwitchValue = "#NotLoadRasApi";

// ---- Metadata resource (type 10, id 1) ---------------------------------------
// scripts/gen_metadata.py reads the values of this block, the ids above and
// the host's 8-bit code page (host.h) from these headers.
inline constexpr char kMetadataSignature[] = "Morvek\0metadata";  // 16 bytes with the final zero
static_assert(sizeof kMetadataSignature == 16);
inline constexpr tDWORD kMetadataSize = 119;
inline constexpr tDWORD kMetadataDigestOffset = 103;
// In a Windows module: a raw-data resource of this type and id, language neutral.
inline constexpr tDWORD kMetadataResourceType = 10;  // RT_RCDATA
inline constexpr tDWORD kMetadataResourceId = 1;
// ELF section of the module that carries the resource bytes.
inline constexpr const char* kMetadataSection = ".rsrc.10.1";

}  // namespace hostapi

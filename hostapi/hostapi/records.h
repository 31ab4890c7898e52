// Memory formats shared with the host: host strings, string vectors and the
// three serializable records. Byte for byte; the 32-bit sizes are asserted.
#pragma once

#include <cstddef>

#include "abi.h"

namespace hostapi {

inline constexpr tDWORD SER_PROXY_ADDRESS = 0xE2B90100;
inline constexpr tDWORD SER_PROXY_ADDRESS_REQUEST = 0xE2B90200;
inline constexpr tDWORD SER_INET_SERVER_URLS_REQUEST = 0xE2B90300;
inline constexpr tDWORD SER_ANY = 0xFFFFFFFF;  // IsBasedOn is true for it

// UTF-16LE text on the host heap, followed by a zero character; or null.
struct tHostString {
  uint16_t* text;
  tDWORD length;    // characters, without the terminating zero
  tDWORD capacity;  // characters that fit; the block holds capacity + 1
};

// Array of tHostString on the host heap; both sizes are byte counts.
struct tHostStringVector {
  tHostString* items;
  tDWORD usedBytes;
  tDWORD allocatedBytes;
};

// The cSerializable table: 12 slots, the record first in every call.
enum SerializableSlot : unsigned {
  kSerGetSerId = 0,    // () -> id
  kSerIsBasedOn = 1,   // (id) -> byte-sized truth value
  kSerCopyFrom = 2,    // (source, errorFlag, checkOnly) -> tERROR
  kSerCopyTo = 3,      // (destination, errorFlag) -> tERROR
  kSerGetSize = 4,     // () -> size
  kSerReset = 7,       // () -> tERROR
  kSerSlotCount = 12,
};
using tSerGetSerId = tDWORD(NDCALL*)(void* record);
using tSerIsBasedOn = bool(NDCALL*)(void* record, tDWORD id);
using tSerCopyFrom = tERROR(NDCALL*)(void* record, void* source, bool errorFlag, bool checkOnly);
using tSerCopyTo = tERROR(NDCALL*)(void* record, void* destination, bool errorFlag);
using tSerGetSize = tDWORD(NDCALL*)(void* record);
using tSerReset = tERROR(NDCALL*)(void* record);

// Common head of every record.
struct tRecordHead {
  tTable table;
  tDWORD header;  // m_dwHeader: the host's word; a record the module builds starts at 1
};

struct tProxyAddress {
  tRecordHead head;
  tHostString host;  // m_strHost
  uint16_t port;     // m_nPort
  uint16_t unused;
};

struct tProxyAddressRequest {
  tRecordHead head;
  tHostString url;       // m_strUrl
  tProxyAddress* proxy;  // m_pProxy
};

struct tInetServerUrlsRequest {
  tRecordHead head;
  tHostStringVector urls;  // m_vecUrls
};

// The layouts as the host reads them when pointers are 4 bytes.
inline constexpr bool kPointers4 = sizeof(void*) == 4;
static_assert(!kPointers4 || sizeof(tHostString) == 12);
static_assert(!kPointers4 || sizeof(tHostStringVector) == 12);
static_assert(!kPointers4 || sizeof(tProxyAddress) == 24);
static_assert(!kPointers4 || offsetof(tProxyAddress, host) == 8);
static_assert(!kPointers4 || offsetof(tProxyAddress, port) == 20);
static_assert(!kPointers4 || sizeof(tProxyAddressRequest) == 24);
static_assert(!kPointers4 || offsetof(tProxyAddressRequest, url) == 8);
static_assert(!kPointers4 || offsetof(tProxyAddressRequest, proxy) == 20);
static_assert(!kPointers4 || sizeof(tInetServerUrlsRequest) == 20);
static_assert(!kPointers4 || offsetof(tInetServerUrlsRequest, urls) == 8);

}  // namespace hostapi

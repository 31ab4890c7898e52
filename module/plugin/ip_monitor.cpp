#include "ip_monitor.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include <hostapi/errors.h>
#include <hostapi/host.h>

#include "hostcalls/host_calls.h"
#include "hostcalls/module_state.h"
#include "hostcalls/trace.h"

using hostapi::tDWORD;
using hostapi::tERROR;
using win32::MIB_IPADDRROW;
using win32::MIB_IPADDRTABLE;

namespace {

// The call's own buffer: room for 21 entries, so that a usual table needs no
// block from the host heap.
constexpr tDWORD kCallBufferSize = 512;


// m_dwLastChangeTime is written under the HostLock but read once more after
// its release (the value handed to the client), so every access is atomic.
std::atomic_ref<tDWORD> LastChangeTime(NetDetect* object) {
  return std::atomic_ref<tDWORD>(object->m_dwLastChangeTime);
}

// The HostLock of the object for the comparison and the kept state. Taken
// when the object has one; the call goes on unguarded when it has none or the
// host refuses it. Released once on every way out of the guarded steps.
class IpTableLock {
 public:
  explicit IpTableLock(hostapi::tIface* lock)
      : m_pLock(lock), m_bHeld(lock != nullptr && !hostapi::Failed(host::Lock(lock))) {}
  ~IpTableLock() {
    if (m_bHeld) host::Unlock(m_pLock);
  }
  IpTableLock(const IpTableLock&) = delete;
  IpTableLock& operator=(const IpTableLock&) = delete;

 private:
  hostapi::tIface* m_pLock;
  bool m_bHeld;
};

// A host-heap block that lives for one call (a table too large for the call's
// buffer). Given back when the call returns; null when none was taken.
class CallHeapBlock {
 public:
  explicit CallHeapBlock(hostapi::tIface* sys) : m_pSys(sys) {}
  ~CallHeapBlock() {
    if (m_pBlock != nullptr) host::Free(m_pSys, m_pBlock);
  }
  CallHeapBlock(const CallHeapBlock&) = delete;
  CallHeapBlock& operator=(const CallHeapBlock&) = delete;

  // A refused block is not ours, whatever the host left in the pointer.
  tERROR Alloc(tDWORD size) {
    const tERROR result = host::Alloc(m_pSys, &m_pBlock, size);
    if (hostapi::Failed(result)) m_pBlock = nullptr;
    return result;
  }
  MIB_IPADDRTABLE* Table() const { return static_cast<MIB_IPADDRTABLE*>(m_pBlock); }

 private:
  hostapi::tIface* m_pSys;
  void* m_pBlock = nullptr;
};

tERROR HostCodeOfSystemError(win32::DWORD error) {
  switch (error) {
    case win32::ERROR_NOT_SUPPORTED: return hostapi::errNOT_SUPPORTED;
    case win32::ERROR_INVALID_PARAMETER: return hostapi::errPARAMETER_INVALID;
    case win32::ERROR_INSUFFICIENT_BUFFER: return hostapi::errBUFFER_TOO_SMALL;
    default: return hostapi::errNO_TRACE;
  }
}

tDWORD CurrentUnixSeconds() {
  // A host without HostNow has no time: a zero count, as HostNow reports it.
  uint64_t now = 0;
  if (hostapi::tHostNow hostNow = GetHostNow()) hostNow(&now);
  return HostTimeToUnixSeconds(now);
}

size_t EntryBytes(const MIB_IPADDRTABLE* table) {
  return size_t{table->dwNumEntries} * sizeof(MIB_IPADDRROW);
}

// Compares the new table with the kept copy, tracing why it changed.
bool TableChanged(const NetDetect* object, const MIB_IPADDRTABLE* table, tDWORD size) {
  const MIB_IPADDRTABLE* kept = object->m_pIpAddrTable;
  if (kept == nullptr) {
    Trace(object, hostapi::trace::kIpFirstQuery, static_cast<int>(size), static_cast<int>(table->dwNumEntries));
    return true;
  }
  if (kept->dwNumEntries != table->dwNumEntries) {
    Trace(object, hostapi::trace::kIpCountChanged, static_cast<int>(kept->dwNumEntries), static_cast<int>(table->dwNumEntries));
    return true;
  }
  if (std::memcmp(kept->table, table->table, EntryBytes(table)) != 0) {
    Trace(object, hostapi::trace::kIpDataChanged);
    return true;
  }
  Trace(object, hostapi::trace::kIpUnchanged, static_cast<int>(table->dwNumEntries));
  return false;
}

// Dates the change and keeps a copy of `table` (`size` bytes). Answers the
// code of HostRealloc; when it is refused the object keeps no copy, so the
// next call counts as a first query.
tERROR KeepChangedTable(NetDetect* object, const MIB_IPADDRTABLE* table, tDWORD size) {
  DumpIpAddrTable(object, object->m_pIpAddrTable, "old", LastChangeTime(object).load());
  const tDWORD now = CurrentUnixSeconds();
  LastChangeTime(object).store(now);
  DumpIpAddrTable(object, table, "new", now);

  void* block = nullptr;
  MIB_IPADDRTABLE* old = object->m_pIpAddrTable;
  tERROR result = host::Realloc(object->Sys(), &block, old, size);
  if (!hostapi::Failed(result) && block == nullptr) result = hostapi::errBUFFER_TOO_SMALL;
  if (hostapi::Failed(result)) {
    Trace(object, hostapi::trace::kIpReallocFailed, result);
    // The old copy went to the host with the call (hostapi/host.h): the
    // object no longer refers to it.
    object->m_pIpAddrTable = nullptr;
  } else {
    std::memcpy(block, table, size);
    object->m_pIpAddrTable = static_cast<MIB_IPADDRTABLE*>(block);
  }
  return result;
}

// Reads the system table and compares it with the kept copy, keeping the new
// one on a change. Every block and the lock are given back before it returns.
tERROR CheckIpAddrTable(NetDetect* object) {
  // Zero-filled so that the bytes past the entries, which the kept copy
  // takes along, are defined.
  alignas(MIB_IPADDRTABLE) unsigned char callBuffer[kCallBufferSize] = {};
  MIB_IPADDRTABLE* table = reinterpret_cast<MIB_IPADDRTABLE*>(callBuffer);
  tDWORD size = kCallBufferSize;
  tERROR result = hostapi::errOK;

  CallHeapBlock heapBlock(object->Sys());  // declared first: given back after the unlock
  win32::DWORD error = object->m_pfnGetIpAddrTable(table, &size, win32::FALSE);
  if (error == win32::ERROR_INSUFFICIENT_BUFFER) {
    result = heapBlock.Alloc(size);
    if (!hostapi::Failed(result)) {
      table = heapBlock.Table();
      error = object->m_pfnGetIpAddrTable(table, &size, win32::FALSE);
    }
  }
  if (error != win32::ERROR_SUCCESS) {
    result = HostCodeOfSystemError(error);
    Trace(object, hostapi::trace::kIpFailed, static_cast<int>(error), result);
    return result;
  }

  SanitizeIpAddrTable(object, table);
  IpTableLock lock(object->m_pLock);
  const bool changed = TableChanged(object, table, size);
  if (changed) result = KeepChangedTable(object, table, size);
  Trace(object, hostapi::trace::kIpSuccess, changed ? "true" : "false");
  return result;
}

}  // namespace

tDWORD HostTimeToUnixSeconds(uint64_t hostTime) {
  if (hostTime == 0) return 0;
  const uint64_t seconds = (hostTime - hostapi::kHostTimeAtUnixEpoch) / hostapi::kHostTimeUnitsPerSecond;
  return seconds >= 0x80000000ULL ? 0x7FFFFFFF : static_cast<tDWORD>(seconds);
}

void SanitizeIpAddrTable(const NetDetect* object, MIB_IPADDRTABLE* table) {
  if (table == nullptr) return;
  const bool beforeVersion5 = object->m_dwOsMajorVersion < 5;
  for (tDWORD i = 0; i < table->dwNumEntries; ++i) {
    MIB_IPADDRROW& row = table->table[i];
    if (beforeVersion5) {
      row.unused1 = 0;
      row.wType = 0;
    } else {
      row.wType &= win32::MIB_IPADDR_DISCONNECTED;
    }
  }
}

void DumpIpAddrTable(const NetDetect* object, const MIB_IPADDRTABLE* table, const char* label,
                     tDWORD time) {
  Trace(object, hostapi::trace::kIpTableDump, label, static_cast<int>(time));
  if (table == nullptr) {
    Trace(object, hostapi::trace::kIpTableEmpty);
    return;
  }
  for (tDWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPADDRROW& row = table->table[i];
    Trace(object, hostapi::trace::kIpTableEntry, row.dwAddr, row.dwIndex, row.dwMask, row.dwBCastAddr, row.dwReasmSize,
          static_cast<unsigned>(row.unused1), static_cast<unsigned>(row.wType));
  }
}

tERROR GetLastIpAddrChange(NetDetect* object, tDWORD* p_pdwLastChangeTime) {
  if (object->m_pfnGetIpAddrTable == nullptr) {
    Trace(object, hostapi::trace::kIpNotSupported);
    return hostapi::errNOT_SUPPORTED;
  }
  if (p_pdwLastChangeTime == nullptr) {
    Trace(object, hostapi::trace::kIpNoParameter);
    return hostapi::errPARAMETER_INVALID;
  }
  const tERROR result = CheckIpAddrTable(object);
  *p_pdwLastChangeTime = LastChangeTime(object).load();
  return result;
}

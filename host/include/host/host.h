// The host stand-in: loads a module file (or attaches an entry point linked
// into the test), hands it a root object and a system interface, creates and
// drives its objects, and supplies heap, traces, time, text conversion,
// records and message delivery, as a component host would.
//
// Threading: the lifecycle calls (Load/Attach, CallEntry, CreateObject,
// CloseObject, Unload, the destructor) belong to one controlling thread. The
// method calls may come from any number of client threads, also while the
// object is being closed: CloseObject waits for the calls in progress on the
// object, and calls that come after it began answer errPARAMETER_INVALID
// without reaching the module. Everything the
// module calls back (heap, traces, SendMsg, locks, records, imports) is safe
// from any thread.
// Ownership: the host owns the objects it creates, their HostLocks, the
// records it creates and every heap block; whatever is left when the host
// ends is closed or freed then.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <hostapi/abi.h>
#include <hostapi/errors.h>
#include <hostapi/host.h>
#include <hostapi/netdetect.h>
#include <hostapi/records.h>

#include "host/heap.h"
#include "host/messages.h"
#include "host/module_file.h"
#include "host/probe_outcomes.h"
#include "host/trace_sink.h"

namespace ndhost {

class RecordStore;
class LockRegistry;
struct HostSlots;
struct RootSlots;
struct SysSlots;
struct RootTable;
struct SysTable;

// The value the result word holds before the entry point runs; a result still
// equal to it after the call was not written.
inline constexpr hostapi::tDWORD kResultNotWritten = 0xA5A5A5A5;

struct EntryResult {
  bool called = false;  // false when no module is loaded or attached
  hostapi::tBOOL returned = 0;
  hostapi::tDWORD result = kResultNotWritten;
};

// The arguments of the last RegisterInterface call, the three tables copied
// word for word at the time of the call.
struct Registration {
  hostapi::tERROR answer = 0;  // what the host answered the call
  hostapi::tDWORD iid = 0, pluginId = 0, arg3 = 0, arg4 = 0, arg5 = 0;
  std::vector<hostapi::tFn> internal;
  hostapi::tDWORD internalCount = 0;
  std::vector<hostapi::tFn> external;
  hostapi::tDWORD externalCount = 0;
  std::vector<hostapi::tPropEntry> props;
  hostapi::tDWORD propCount = 0;
  hostapi::tDWORD dataSize = 0;
  hostapi::tDWORD last = 0;
};

struct CreatedObject {
  void* object = nullptr;  // word 0 of the new object; null when none was made
  hostapi::tERROR initCode = 0;  // ObjectInit's answer, or the reason none was made
  bool initThrew = false;        // ObjectInit let an exception out; the object was closed
};

struct RecordStats {
  size_t liveHostRecords = 0;  // records the host created and has not freed yet
  uint64_t created = 0;
  uint64_t freed = 0;
  size_t lentRecords = 0;       // module records the host holds references to
  uint64_t invalidReleases = 0; // Destroy/AddRef of records the host does not know
};

struct LockStats {
  size_t live = 0;
  uint64_t created = 0;
  uint64_t invalidUnlocks = 0;  // Unlock by a thread that does not hold the lock
};

class Host {
 public:
  // Throws std::runtime_error when too many hosts live at once (see
  // imports.h: each host claims one set of import functions).
  Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  // Closes the objects still open, calls the unload reason if the module got
  // the load reason and no unload since, and releases the module file.
  ~Host();

  // ---- Module ------------------------------------------------------------------
  // Checks the file (ELF class, metadata) and opens a private copy. Does not
  // call the entry point.
  LoadStatus Load(const std::string& path);
  // Uses an entry point linked into this process (white-box tests).
  void Attach(hostapi::tEntryPoint entry);
  bool hasModule() const { return m_pfnEntry != nullptr; }

  // Calls the entry point with (root, reason, &result).
  EntryResult CallEntry(hostapi::tDWORD reason);
  // Closes every open object, calls the unload reason, releases the module.
  EntryResult Unload();

  // ---- Registration -------------------------------------------------------------
  std::optional<Registration> registration() const;
  int registrationCalls() const;

  // ---- Objects --------------------------------------------------------------------
  // Needs a successful registration: otherwise no object, initCode errNOT_SUPPORTED.
  CreatedObject CreateObject();
  // Waits until no method call runs on the object, then ObjectClose, then the
  // object's HostLocks are released and its memory freed. errPARAMETER_INVALID
  // for an object this host did not create (or closed, or is closing).
  hostapi::tERROR CloseObject(void* object);
  size_t openObjects() const;

  // The five methods, through the registered external method table.
  hostapi::tERROR IsInetAvailable(void* object);
  // The same, with the module's traces of this call (made on the calling
  // thread, inside the call) read into `own` instead of outcomes(): calls
  // on several threads at once each keep facts of their own.
  hostapi::tERROR IsInetAvailable(void* object, ProbeOutcomes& own);
  hostapi::tERROR ReservedMethod(void* object);
  hostapi::tERROR GetLastIpAddrChange(void* object, hostapi::tDWORD* lastChangeTime);
  // The same, and *changed tells whether the module's own comparison found
  // the table changed since its last reading (as its success trace says),
  // which the time alone cannot: it counts whole seconds. False when the
  // call failed before the comparison.
  hostapi::tERROR GetLastIpAddrChange(void* object, hostapi::tDWORD* lastChangeTime, bool* changed);
  hostapi::tERROR Subscribe(void* object, hostapi::tBOOL inet);
  hostapi::tERROR Unsubscribe(void* object, hostapi::tBOOL inet);

  hostapi::tRoot* root() { return &m_Root; }
  hostapi::tIface* rootSystemInterface() { return hostapi::SystemInterfaceOf(&m_Root); }
  // The system interface table every host object and the root carry.
  hostapi::tTable systemTable() const;

  // ---- Services -------------------------------------------------------------------
  Heap& heap() { return m_Heap; }
  TraceSink& traces() { return m_Traces; }
  // The probe outcomes the module's traces told, whatever the trace filter.
  ProbeOutcomes& outcomes() { return m_Outcomes; }
  MessageBus& messages() { return m_Messages; }

  // HostNow answers the set value...
  void SetNow(uint64_t now);
  // ...or the real time...
  void SetNowReal();
  // ...or is not offered: ResolveImport leaves its slot null, and an already
  // resolved HostNow answers 0.
  void SetNowAbsent();
  // The real time in the host's count: 10-ns units since 1 January of year 1.
  static uint64_t RealNow();

  // ---- Failure switches -----------------------------------------------------------
  // RegisterInterface answers `code` (recording the call all the same); nullopt
  // restores success.
  void FailRegisterInterface(std::optional<hostapi::tERROR> code);
  // CreateChildObject answers `code` and hands out no lock.
  void FailCreateChildObject(std::optional<hostapi::tERROR> code);
  // ResolveImport does not know the function (pluginId, functionId).
  void SetImportAbsent(hostapi::tDWORD pluginId, hostapi::tDWORD functionId, bool absent);

  // ---- Strings and records for tests and policies ---------------------------------
  hostapi::tERROR AssignString(hostapi::tHostString& string, std::string_view utf8);
  std::string ReadString(const hostapi::tHostString& string) const;
  void ReleaseString(hostapi::tHostString& string);
  hostapi::tERROR AssignUrls(hostapi::tHostStringVector& vector, const std::vector<std::string>& urls);
  std::vector<std::string> ReadUrls(const hostapi::tHostStringVector& vector) const;
  // As the root slots CreateSerializable, DestroySerializable, AddRefSerializable.
  hostapi::tERROR CreateRecord(hostapi::tDWORD serId, void** record);
  hostapi::tERROR DestroyRecord(void* record);
  hostapi::tERROR AddRefRecord(void* record);
  RecordStats recordStats() const;
  LockStats lockStats() const;

 private:
  friend struct HostSlots;
  friend struct RootSlots;
  friend struct SysSlots;

  struct ObjectEntry {
    size_t bytes;
    int calls = 0;         // method calls running on the object
    bool closing = false;  // CloseObject began: no new call reaches the module
  };

  hostapi::tERROR CallMethod(void* object, unsigned slot, auto... args);
  hostapi::tFn InternalCallback(unsigned slot) const;
  void CloseAllObjects();
  void ReleaseModule();

  // Work of the root and system slots (host_slots.cpp calls these).
  hostapi::tERROR OnRegisterInterface(Registration registration);
  hostapi::tERROR OnResolveImport(hostapi::tFn* slot, hostapi::tDWORD pluginId,
                                  hostapi::tDWORD functionId);
  hostapi::tERROR OnCreateChildObject(void* owner, hostapi::tIface** object, hostapi::tDWORD iid);
  hostapi::tERROR OnTrace(void* object, hostapi::tDWORD level, const char* format, va_list values);
  hostapi::tERROR OnNow(uint64_t* now);

  int m_nImportSet = -1;  // index of this host's import functions
  hostapi::tRoot m_Root{};
  // Per-host tables; the word before each table's first slot names this host.
  std::unique_ptr<RootTable> m_pRootTable;
  std::unique_ptr<SysTable> m_pSysTable;

  ModuleImage m_Image;
  hostapi::tEntryPoint m_pfnEntry = nullptr;
  bool m_bLoadDelivered = false;  // reason 100 called and no 101 since

  Heap m_Heap;
  TraceSink m_Traces;
  ProbeOutcomes m_Outcomes;
  MessageBus m_Messages;
  std::unique_ptr<RecordStore> m_pRecords;
  std::unique_ptr<LockRegistry> m_pLocks;

  mutable std::mutex m_Mutex;  // guards the fields below
  std::optional<Registration> m_Registration;
  int m_nRegistrationCalls = 0;
  std::map<void*, ObjectEntry> m_Objects;
  std::condition_variable m_CallsEnded;  // a call of a closing object returned
  std::optional<hostapi::tERROR> m_FailRegister;
  std::optional<hostapi::tERROR> m_FailCreateChild;
  std::set<std::pair<hostapi::tDWORD, hostapi::tDWORD>> m_AbsentImports;
  enum class NowMode { kReal, kFixed, kAbsent } m_NowMode = NowMode::kReal;
  uint64_t m_nFixedNow = 0;
};

}  // namespace ndhost

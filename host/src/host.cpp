/*
 * Drives a module the way its real host would: loads or attaches its entry point, calls it with a
 * reason, and creates, calls and closes objects through the tables it registers. CallEntry hands
 * out m_Root, whose slots and imports lead the module back into the On... methods below, so the
 * registration arrives while the entry point is still running. CreateObject needs that
 * registration to have been answered with success, and objects are closed before the module is
 * released. m_Mutex guards the registration, the object map, the clock mode and the failure
 * switches; module functions are called with it released, since they may call back in.
 */
#include "host/host.h"

#include <time.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <tuple>

#include <hostapi/trace_texts.h>
#include <win32/winsock.h>

#include "call_trace_observer.h"
#include "host/host_strings.h"
#include "host_lock.h"
#include "host_slots.h"
#include "imports.h"
#include "owned_table.h"
#include "record_store.h"

namespace ndhost {

using namespace hostapi;

Host::Host()
    : m_pRootTable(std::make_unique<RootTable>()),
      m_pSysTable(std::make_unique<SysTable>()),
      m_pRecords(std::make_unique<RecordStore>(m_Heap)),
      m_pLocks(std::make_unique<LockRegistry>()) {
  // Claimed after the allocations of the initializer list: a constructor that throws never reaches
  // the destructor, so a set claimed before a failed allocation would stay taken. A negative
  // answer means that kMaxLiveHosts (32) hosts already hold one.
  m_nImportSet = ClaimImportSet(this);
  if (m_nImportSet < 0) throw std::runtime_error("too many hosts live at once");
  // The slots receive only an interface pointer and find their Host through the owner kept beside
  // the table, so it must be set before the module sees either table.
  m_pRootTable->owner = this;
  m_pSysTable->owner = this;
  HostSlots::FillRootTable(*m_pRootTable);
  HostSlots::FillSysTable(*m_pSysTable);
  m_Root.iface = m_pRootTable->slots;
  m_Root.sys = m_pSysTable->slots;
}

Host::~Host() {
  // A module that was told of its load is also told of its unload; one that was only opened or
  // attached is released without a call to its entry point.
  if (m_bLoadDelivered) {
    Unload();
  } else {
    CloseAllObjects();
    ReleaseModule();
  }
  m_pLocks->ReleaseAll();
  // Goes last, because the closing and unloading above may still call imported functions, and
  // those find this host through the set.
  ReleaseImportSet(m_nImportSet);
}

// ---- Module ------------------------------------------------------------------------

LoadStatus Host::Load(const std::string& path) {
  if (hasModule()) return {LoadError::kAlreadyLoaded, "a module is already loaded"};
  LoadStatus status = m_Image.Open(path);
  if (status.ok()) m_pfnEntry = m_Image.entry();
  return status;
}

// Takes an entry point that is already in the process, so m_Image is not involved. With a module
// present the call changes nothing and reports nothing.
void Host::Attach(tEntryPoint entry) {
  if (!hasModule()) m_pfnEntry = entry;
}

EntryResult Host::CallEntry(tDWORD reason) {
  EntryResult r;
  if (m_pfnEntry == nullptr) return r;
  r.called = true;
  // Preset so that a module which never writes its result can be told from one that wrote a value.
  tDWORD result = kResultNotWritten;
  r.returned = m_pfnEntry(&m_Root, reason, &result);
  r.result = result;
  // Follows the reason delivered, not the module's answer: a load the module refused still gets
  // its unload call.
  if (reason == kReasonLoad) m_bLoadDelivered = true;
  if (reason == kReasonUnload) m_bLoadDelivered = false;
  return r;
}

EntryResult Host::Unload() {
  // Closing runs the module's own ObjectClose, so it has to come before the unload call and before
  // the image goes away.
  CloseAllObjects();
  EntryResult r = CallEntry(kReasonUnload);
  ReleaseModule();
  return r;
}

void Host::ReleaseModule() {
  m_Image.Close();
  m_pfnEntry = nullptr;
  m_bLoadDelivered = false;
}

std::optional<Registration> Host::registration() const {
  std::lock_guard lock(m_Mutex);
  return m_Registration;
}

int Host::registrationCalls() const {
  std::lock_guard lock(m_Mutex);
  return m_nRegistrationCalls;
}

tTable Host::systemTable() const { return m_pSysTable->slots; }

// ---- Objects ------------------------------------------------------------------------

tFn Host::InternalCallback(unsigned slot) const {
  std::lock_guard lock(m_Mutex);
  // A null answer means there is no such callback, whether nothing is registered, the table is too
  // short (slot 5 of 5 entries) or the entry itself is null. Callers skip the step then.
  if (!m_Registration || slot >= m_Registration->internal.size()) return nullptr;
  return m_Registration->internal[slot];
}

CreatedObject Host::CreateObject() {
  size_t bytes;
  {
    std::lock_guard lock(m_Mutex);
    if (!m_Registration || Failed(m_Registration->answer)) return {nullptr, errNOT_SUPPORTED};
    // dataSize counts only the module's own data, which follows the host's header: with dataSize
    // 100 the block is 100 bytes longer than tObjectHeader.
    bytes = sizeof(tObjectHeader) + m_Registration->dataSize;
  }
  // Zeroed, so whatever a partial init never wrote reads as zero when ObjectClose looks at it.
  void* object = std::calloc(1, bytes);
  if (object == nullptr) return {nullptr, errNO_ROOM};
  {
    // Entered before the module's callbacks run, so that CloseObject finds the object if
    // ObjectInit throws.
    std::lock_guard lock(m_Mutex);
    m_Objects.emplace(object, ObjectEntry{bytes});
  }
  if (auto construct = reinterpret_cast<tObjectConstruct>(InternalCallback(kObjectConstruct)))
    construct(object, 1);
  // Set after the construct callback, which could otherwise overwrite it, and before ObjectInit,
  // which can then already reach the system interface.
  static_cast<tObjectHeader*>(object)->sys = m_pSysTable->slots;

  CreatedObject created{object, errOK};
  try {
    if (auto init = reinterpret_cast<tObjectCallback>(InternalCallback(kObjectInit)))
      created.initCode = init(object);
  } catch (const std::exception&) {
    // The module lets an allocation failure of ObjectInit out; the object is
    // closed (ObjectClose copes with a partial init) and no object is handed out.
    CloseObject(object);
    // Only this path sets the third field; a failed calloc above answers errNO_ROOM without it.
    return {nullptr, errNO_ROOM, true};
  }
  // The object is kept whatever ObjectInit answered: a module may work on
  // without what failed (a HostLock), and tests drive exactly that.
  if (auto initDone = reinterpret_cast<tObjectCallback>(InternalCallback(kObjectInitDone)))
    initDone(object);
  return created;
}

tERROR Host::CloseObject(void* object) {
  {
    std::unique_lock lock(m_Mutex);
    auto it = m_Objects.find(object);
    // Of two threads closing the same object only the first goes on; the second gets the same
    // answer as for an unknown pointer. CallMethod tests the flag too, so no new call starts once
    // it is set.
    if (it == m_Objects.end() || it->second.closing) return errPARAMETER_INVALID;
    // The module's ObjectClose frees what the methods use: it must not run
    // under a call, and the object's memory must outlive every call.
    it->second.closing = true;
    // Waiting gives up the mutex, which the running calls need to count themselves out: with two
    // calls inside, calls goes 2, 1, 0 and the last one wakes this thread. A method must not close
    // its own object, as its own call would keep the count above zero.
    m_CallsEnded.wait(lock, [&] { return it->second.calls == 0; });
    m_Objects.erase(it);
  }
  tERROR code = errOK;
  if (auto close = reinterpret_cast<tObjectCallback>(InternalCallback(kObjectClose))) code = close(object);
  // After ObjectClose, which may still use a HostLock of this object.
  m_pLocks->ReleaseOwnedBy(object);
  std::free(object);
  return code;
}

// Takes one object at a time and looks again from the start, because CloseObject locks m_Mutex
// itself and the map may change meanwhile. An object that another thread is closing is refused
// there, and the loop comes round until its entry is gone.
void Host::CloseAllObjects() {
  for (;;) {
    void* object;
    {
      std::lock_guard lock(m_Mutex);
      if (m_Objects.empty()) return;
      object = m_Objects.begin()->first;
    }
    CloseObject(object);
  }
}

size_t Host::openObjects() const {
  std::lock_guard lock(m_Mutex);
  return m_Objects.size();
}

// Looks the method up and counts the call in one locked step, so CloseObject either sees the call
// and waits for it or has already turned it away. An unknown object is reported before a missing
// method.
tERROR Host::CallMethod(void* object, unsigned slot, auto... args) {
  tFn fn = nullptr;
  {
    std::lock_guard lock(m_Mutex);
    auto it = m_Objects.find(object);
    if (it == m_Objects.end() || it->second.closing) return errPARAMETER_INVALID;
    if (m_Registration && slot < m_Registration->external.size())
      fn = m_Registration->external[slot];
    if (fn == nullptr) return errNOT_IMPLEMENTED;
    ++it->second.calls;
  }
  // The signature is built from the types of args, so each wrapper must pass exactly the types the
  // module's method takes; nothing checks them against the table entry.
  const tERROR result = reinterpret_cast<tERROR(NDCALL*)(void*, decltype(args)...)>(fn)(object, args...);
  {
    std::lock_guard lock(m_Mutex);
    // The entry stays while its calls run: CloseObject erases it only after.
    ObjectEntry& entry = m_Objects.at(object);
    if (--entry.calls == 0 && entry.closing) m_CallsEnded.notify_all();
  }
  return result;
}

tERROR Host::IsInetAvailable(void* object) { return CallMethod(object, kIsInetAvailable); }
tERROR Host::IsInetAvailable(void* object, ProbeOutcomes& own) {
  // Lives until the call has returned, so the traces it takes go to `own`, and OnTrace leaves them
  // out of m_Outcomes.
  CallTraceObserver observer(
      [&own](const char* format, va_list values, int socketError) { own.Feed(format, values, socketError); });
  return IsInetAvailable(object);
}
tERROR Host::ReservedMethod(void* object) { return CallMethod(object, kReservedMethod); }
tERROR Host::GetLastIpAddrChange(void* object, tDWORD* lastChangeTime) {
  return CallMethod(object, kGetLastIpAddrChange, lastChangeTime);
}
// The method's own answer does not carry the change, so it is read from the first value of the
// success trace. Without such a trace `changed` stays false; with several, the last one counts.
tERROR Host::GetLastIpAddrChange(void* object, tDWORD* lastChangeTime, bool* changed) {
  *changed = false;
  CallTraceObserver observer([changed](const char* format, va_list values, int) {
    if (!IsTrace(format, trace::kIpSuccess)) return;
    const char* word = std::get<0>(ReadValues(trace::kIpSuccess, values));
    *changed = word != nullptr && std::strcmp(word, "true") == 0;
  });
  return GetLastIpAddrChange(object, lastChangeTime);
}
tERROR Host::Subscribe(void* object, tBOOL inet) { return CallMethod(object, kSubscribe, inet); }
tERROR Host::Unsubscribe(void* object, tBOOL inet) { return CallMethod(object, kUnsubscribe, inet); }

// ---- Time and switches ------------------------------------------------------------------

void Host::SetNow(uint64_t now) {
  std::lock_guard lock(m_Mutex);
  m_NowMode = NowMode::kFixed;
  m_nFixedNow = now;
}

void Host::SetNowReal() {
  std::lock_guard lock(m_Mutex);
  m_NowMode = NowMode::kReal;
}

void Host::SetNowAbsent() {
  std::lock_guard lock(m_Mutex);
  m_NowMode = NowMode::kAbsent;
}

uint64_t Host::RealNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Whole seconds are scaled and the nanoseconds divided by 10, dropping the remainder: 2 s and
  // 509 ns after the Unix epoch add two seconds' worth of units plus 50.
  return hostapi::kHostTimeAtUnixEpoch +
         static_cast<uint64_t>(ts.tv_sec) * hostapi::kHostTimeUnitsPerSecond +
         static_cast<uint64_t>(ts.tv_nsec) / 10;
}

void Host::FailRegisterInterface(std::optional<tERROR> code) {
  std::lock_guard lock(m_Mutex);
  m_FailRegister = code;
}

void Host::FailCreateChildObject(std::optional<tERROR> code) {
  std::lock_guard lock(m_Mutex);
  m_FailCreateChild = code;
}

// Affects later lookups only: a slot the module has already resolved keeps its function. Repeating
// a setting does no harm.
void Host::SetImportAbsent(tDWORD pluginId, tDWORD functionId, bool absent) {
  std::lock_guard lock(m_Mutex);
  if (absent)
    m_AbsentImports.emplace(pluginId, functionId);
  else
    m_AbsentImports.erase({pluginId, functionId});
}

// ---- Strings and records ------------------------------------------------------------------

tERROR Host::AssignString(tHostString& string, std::string_view utf8) {
  // Built in m_Heap, the same heap the module reaches through HostAlloc and HostFree, so either
  // side can release what the other made.
  return AssignHostString(m_Heap, string, utf8);
}
std::string Host::ReadString(const tHostString& string) const { return ReadHostString(string); }
void Host::ReleaseString(tHostString& string) { ReleaseHostString(m_Heap, string); }
tERROR Host::AssignUrls(tHostStringVector& vector, const std::vector<std::string>& urls) {
  return AssignStringVector(m_Heap, vector, urls);
}
std::vector<std::string> Host::ReadUrls(const tHostStringVector& vector) const {
  return ReadStringVector(vector);
}
tERROR Host::CreateRecord(tDWORD serId, void** record) { return m_pRecords->Create(serId, record); }
tERROR Host::DestroyRecord(void* record) { return m_pRecords->Destroy(record); }
tERROR Host::AddRefRecord(void* record) { return m_pRecords->AddRef(record); }
RecordStats Host::recordStats() const { return m_pRecords->Stats(); }
LockStats Host::lockStats() const { return m_pLocks->Stats(); }

// ---- Work of the slots ---------------------------------------------------------------------

tERROR Host::OnRegisterInterface(Registration registration) {
  std::lock_guard lock(m_Mutex);
  ++m_nRegistrationCalls;
  // A forced failure is stored with the registration, not in place of it: tests can still read
  // what the module passed, while CreateObject refuses to work with it. A second registration
  // replaces the first.
  registration.answer = m_FailRegister.value_or(errOK);
  m_Registration = std::move(registration);
  return m_Registration->answer;
}

tERROR Host::OnResolveImport(tFn* slot, tDWORD pluginId, tDWORD functionId) {
  struct Known {
    tImportId id;
    Import which;
  };
  static constexpr Known kKnown[] = {
      {kImportHostTrace, Import::kTrace},
      {kImportHostNow, Import::kNow},
      {kImportStringToBuffer, Import::kStringToBuffer},
      {kImportBufferToString, Import::kBufferToString},
  };
  std::lock_guard lock(m_Mutex);
  // The switch is consulted before the known imports, so it can hide any of them.
  if (m_AbsentImports.count({pluginId, functionId}) != 0) return errNOT_SUPPORTED;
  for (const Known& known : kKnown) {
    if (known.id.pluginId != pluginId || known.id.functionId != functionId) continue;
    if (known.which == Import::kNow && m_NowMode == NowMode::kAbsent) return errNOT_SUPPORTED;
    *slot = ImportFunction(m_nImportSet, known.which);
    return errOK;
  }
  return errNOT_SUPPORTED;  // the slot is left as it was
}

tERROR Host::OnCreateChildObject(void* owner, tIface** object, tDWORD iid) {
  if (object == nullptr) return errPARAMETER_INVALID;
  *object = nullptr;
  {
    std::lock_guard lock(m_Mutex);
    // Comes before the interface id is looked at, so a forced code is the answer for every id, and
    // `object` already holds null.
    if (m_FailCreateChild) return *m_FailCreateChild;
  }
  if (iid != IID_HOSTLOCK) return errNOT_SUPPORTED;
  *object = m_pLocks->Create(owner);
  return errOK;
}

tERROR Host::OnTrace(void* object, tDWORD level, const char* format, va_list values) {
  // Read before anything here can make a system call that sets it.
  const int socketError = win32::WSAGetLastError();
  if (format == nullptr) return errPARAMETER_INVALID;
  // Each reads its own copy: `values` stays whole. The traces of a call
  // that observes its own are not the host's outcomes.
  if (!CallTraceObserver::Notify(format, values, socketError)) m_Outcomes.Feed(format, values, socketError);
  // Kept whether or not an observer took the trace above.
  m_Traces.Add(object, level, format, values);
  return errOK;
}

// `now` must not be null; HostSlots::Now turns that away before calling.
tERROR Host::OnNow(uint64_t* now) {
  std::lock_guard lock(m_Mutex);
  switch (m_NowMode) {
    case NowMode::kFixed:
      *now = m_nFixedNow;
      break;
    case NowMode::kReal: *now = RealNow(); break;
    case NowMode::kAbsent: *now = 0; break;  // resolved before it went absent: "no time"
  }
  return errOK;
}

}  // namespace ndhost

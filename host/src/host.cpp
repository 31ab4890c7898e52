#include "host/host.h"

#include <time.h>

#include <cstdlib>
#include <stdexcept>

#include "host/host_strings.h"
#include "host/trace_format.h"
#include "host_lock.h"
#include "host_slots.h"
#include "imports.h"
#include "owned_table.h"
#include "record_store.h"

namespace ndhost {

using namespace hostapi;

Host::Host()
    : rootTable_(std::make_unique<RootTable>()),
      sysTable_(std::make_unique<SysTable>()),
      records_(std::make_unique<RecordStore>(heap_)),
      locks_(std::make_unique<LockRegistry>()) {
  importSet_ = ClaimImportSet(this);
  if (importSet_ < 0) throw std::runtime_error("too many hosts live at once");
  rootTable_->owner = this;
  sysTable_->owner = this;
  HostSlots::FillRootTable(*rootTable_);
  HostSlots::FillSysTable(*sysTable_);
  root_.iface = rootTable_->slots;
  root_.sys = sysTable_->slots;
}

Host::~Host() {
  if (loadDelivered_) {
    Unload();
  } else {
    CloseAllObjects();
    ReleaseModule();
  }
  locks_->ReleaseAll();
  ReleaseImportSet(importSet_);
}

// ---- Module ------------------------------------------------------------------------

LoadStatus Host::Load(const std::string& path) {
  if (hasModule()) return {LoadError::kAlreadyLoaded, "a module is already loaded"};
  LoadStatus status = image_.Open(path);
  if (status.ok()) entry_ = image_.entry();
  return status;
}

void Host::Attach(tEntryPoint entry) {
  if (!hasModule()) entry_ = entry;
}

EntryResult Host::CallEntry(tDWORD reason) {
  EntryResult r;
  if (entry_ == nullptr) return r;
  r.called = true;
  tDWORD result = kResultNotWritten;
  r.returned = entry_(&root_, reason, &result);
  r.result = result;
  if (reason == kReasonLoad) loadDelivered_ = true;
  if (reason == kReasonUnload) loadDelivered_ = false;
  return r;
}

EntryResult Host::Unload() {
  CloseAllObjects();
  EntryResult r = CallEntry(kReasonUnload);
  ReleaseModule();
  return r;
}

void Host::ReleaseModule() {
  image_.Close();
  entry_ = nullptr;
  loadDelivered_ = false;
}

std::optional<Registration> Host::registration() const {
  std::lock_guard lock(mutex_);
  return registration_;
}

int Host::registrationCalls() const {
  std::lock_guard lock(mutex_);
  return registrationCalls_;
}

tTable Host::systemTable() const { return sysTable_->slots; }

// ---- Objects ------------------------------------------------------------------------

tFn Host::InternalCallback(unsigned slot) const {
  std::lock_guard lock(mutex_);
  if (!registration_ || slot >= registration_->internal.size()) return nullptr;
  return registration_->internal[slot];
}

CreatedObject Host::CreateObject() {
  size_t bytes;
  {
    std::lock_guard lock(mutex_);
    if (!registration_ || Failed(registration_->answer)) return {nullptr, errNOT_SUPPORTED};
    bytes = sizeof(tObjectHeader) + registration_->dataSize;
  }
  void* object = std::calloc(1, bytes);
  if (object == nullptr) return {nullptr, errNO_ROOM};
  {
    std::lock_guard lock(mutex_);
    objects_.emplace(object, ObjectEntry{bytes});
  }
  if (auto construct = reinterpret_cast<tObjectConstruct>(InternalCallback(kObjectConstruct)))
    construct(object, 1);
  static_cast<tObjectHeader*>(object)->sys = sysTable_->slots;

  CreatedObject created{object, errOK};
  try {
    if (auto init = reinterpret_cast<tObjectCallback>(InternalCallback(kObjectInit)))
      created.initCode = init(object);
  } catch (const std::exception&) {
    // The module lets an allocation failure of ObjectInit out; the object is
    // closed (ObjectClose copes with a partial init) and no object is handed out.
    CloseObject(object);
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
    std::unique_lock lock(mutex_);
    auto it = objects_.find(object);
    if (it == objects_.end() || it->second.closing) return errPARAMETER_INVALID;
    // The module's ObjectClose frees what the methods use: it must not run
    // under a call, and the object's memory must outlive every call.
    it->second.closing = true;
    callsEnded_.wait(lock, [&] { return it->second.calls == 0; });
    objects_.erase(it);
  }
  tERROR code = errOK;
  if (auto close = reinterpret_cast<tObjectCallback>(InternalCallback(kObjectClose))) code = close(object);
  locks_->ReleaseOwnedBy(object);
  std::free(object);
  return code;
}

void Host::CloseAllObjects() {
  for (;;) {
    void* object;
    {
      std::lock_guard lock(mutex_);
      if (objects_.empty()) return;
      object = objects_.begin()->first;
    }
    CloseObject(object);
  }
}

size_t Host::openObjects() const {
  std::lock_guard lock(mutex_);
  return objects_.size();
}

tERROR Host::CallMethod(void* object, unsigned slot, auto... args) {
  tFn fn = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(object);
    if (it == objects_.end() || it->second.closing) return errPARAMETER_INVALID;
    if (registration_ && slot < registration_->external.size()) fn = registration_->external[slot];
    if (fn == nullptr) return errNOT_IMPLEMENTED;
    ++it->second.calls;
  }
  const tERROR result = reinterpret_cast<tERROR(NDCALL*)(void*, decltype(args)...)>(fn)(object, args...);
  {
    std::lock_guard lock(mutex_);
    // The entry stays while its calls run: CloseObject erases it only after.
    ObjectEntry& entry = objects_.at(object);
    if (--entry.calls == 0 && entry.closing) callsEnded_.notify_all();
  }
  return result;
}

tERROR Host::IsInetAvailable(void* object) { return CallMethod(object, kIsInetAvailable); }
tERROR Host::ReservedMethod(void* object) { return CallMethod(object, kReservedMethod); }
tERROR Host::GetLastIpAddrChange(void* object, tDWORD* lastChangeTime) {
  return CallMethod(object, kGetLastIpAddrChange, lastChangeTime);
}
tERROR Host::Subscribe(void* object, tBOOL inet) { return CallMethod(object, kSubscribe, inet); }
tERROR Host::Unsubscribe(void* object, tBOOL inet) { return CallMethod(object, kUnsubscribe, inet); }

// ---- Time and switches ------------------------------------------------------------------

void Host::SetNow(uint64_t now) {
  std::lock_guard lock(mutex_);
  nowMode_ = NowMode::kFixed;
  fixedNow_ = now;
}

void Host::SetNowReal() {
  std::lock_guard lock(mutex_);
  nowMode_ = NowMode::kReal;
}

void Host::SetNowAbsent() {
  std::lock_guard lock(mutex_);
  nowMode_ = NowMode::kAbsent;
}

uint64_t Host::RealNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return hostapi::kHostTimeAtUnixEpoch +
         static_cast<uint64_t>(ts.tv_sec) * hostapi::kHostTimeUnitsPerSecond +
         static_cast<uint64_t>(ts.tv_nsec) / 10;
}

void Host::FailRegisterInterface(std::optional<tERROR> code) {
  std::lock_guard lock(mutex_);
  failRegister_ = code;
}

void Host::FailCreateChildObject(std::optional<tERROR> code) {
  std::lock_guard lock(mutex_);
  failCreateChild_ = code;
}

void Host::SetImportAbsent(tDWORD pluginId, tDWORD functionId, bool absent) {
  std::lock_guard lock(mutex_);
  if (absent) absentImports_.emplace(pluginId, functionId);
  else absentImports_.erase({pluginId, functionId});
}

// ---- Strings and records ------------------------------------------------------------------

tERROR Host::AssignString(tHostString& string, std::string_view utf8) {
  return AssignHostString(heap_, string, utf8);
}
std::string Host::ReadString(const tHostString& string) const { return ReadHostString(string); }
void Host::ReleaseString(tHostString& string) { ReleaseHostString(heap_, string); }
tERROR Host::AssignUrls(tHostStringVector& vector, const std::vector<std::string>& urls) {
  return AssignStringVector(heap_, vector, urls);
}
std::vector<std::string> Host::ReadUrls(const tHostStringVector& vector) const {
  return ReadStringVector(vector);
}
tERROR Host::CreateRecord(tDWORD serId, void** record) { return records_->Create(serId, record); }
tERROR Host::DestroyRecord(void* record) { return records_->Destroy(record); }
tERROR Host::AddRefRecord(void* record) { return records_->AddRef(record); }
RecordStats Host::recordStats() const { return records_->Stats(); }
LockStats Host::lockStats() const { return locks_->Stats(); }

// ---- Work of the slots ---------------------------------------------------------------------

tERROR Host::OnRegisterInterface(Registration registration) {
  std::lock_guard lock(mutex_);
  ++registrationCalls_;
  registration.answer = failRegister_.value_or(errOK);
  registration_ = std::move(registration);
  return registration_->answer;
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
  std::lock_guard lock(mutex_);
  if (absentImports_.count({pluginId, functionId}) != 0) return errNOT_SUPPORTED;
  for (const Known& known : kKnown) {
    if (known.id.pluginId != pluginId || known.id.functionId != functionId) continue;
    if (known.which == Import::kNow && nowMode_ == NowMode::kAbsent) return errNOT_SUPPORTED;
    *slot = ImportFunction(importSet_, known.which);
    return errOK;
  }
  return errNOT_SUPPORTED;  // the slot is left as it was
}

tERROR Host::OnCreateChildObject(void* owner, tIface** object, tDWORD iid) {
  if (object == nullptr) return errPARAMETER_INVALID;
  *object = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (failCreateChild_) return *failCreateChild_;
  }
  if (iid != IID_HOSTLOCK) return errNOT_SUPPORTED;
  *object = locks_->Create(owner);
  return errOK;
}

tERROR Host::OnTrace(void* object, tDWORD level, const char* format, va_list values) {
  if (format == nullptr) return errPARAMETER_INVALID;
  va_list forOutcomes;
  va_copy(forOutcomes, values);
  outcomes_.Feed(format, forOutcomes);
  va_end(forOutcomes);
  traces_.Add(object, level, FormatTrace(format, values));
  return errOK;
}

tERROR Host::OnNow(uint64_t* now) {
  std::lock_guard lock(mutex_);
  switch (nowMode_) {
    case NowMode::kFixed: *now = fixedNow_; break;
    case NowMode::kReal: *now = RealNow(); break;
    case NowMode::kAbsent: *now = 0; break;  // resolved before it went absent: "no time"
  }
  return errOK;
}

}  // namespace ndhost

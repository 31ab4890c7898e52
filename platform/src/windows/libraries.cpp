// Windows side of the platform layer.
// LoadLibraryA, GetProcAddress and FreeLibrary: the system's loader, in front
// of which the test seams can install fake libraries, change or remove
// functions, and remove libraries. With no seam in use every call goes to the
// system and the module gets the system's handles; LoadLibraryA looks in the
// system folder only (system_folder.cpp).
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "libraries.h"
#include "library_names.h"
#include "process_lock.h"
#include "release_observer.h"
#include "win32/test_seams.h"

#include "system.h"

namespace win32 {
namespace {

using ExportMap = std::map<std::string, FARPROC, std::less<>>;

// One version of an installed (fake) library. A seam that replaces it makes a
// new version; handles already loaded keep theirs until their last
// FreeLibrary. Its handle is its own address, which no loaded image has.
struct Fake {
  std::string name;  // lower case
  ExportMap exports;
  int references = 0;
  HMODULE handle() { return reinterpret_cast<HMODULE>(this); }
};

// Threading: every field is guarded by mutex.
struct Registry {
  detail::ProcessLock mutex;
  std::map<std::string, std::shared_ptr<Fake>> installed;  // what LoadLibraryA finds first
  std::set<std::string> removed;                           // LoadLibraryA fails for these
  // Functions of system libraries that GetProcAddress answers itself; a null
  // function is one that it reports missing.
  std::map<std::string, ExportMap> overrides;
  std::map<HMODULE, std::shared_ptr<Fake>> loadedFakes;  // references > 0
  // System libraries loaded through this front: name and references taken.
  std::map<HMODULE, std::pair<std::string, int>> loadedSystem;
};

// Made at the first call, destroyed with the image's other static objects
// when it is unloaded or the process ends (process detach): every caller has
// freed its libraries by then, and no thread of the image runs.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

FARPROC Layer(::FARPROC fn) { return reinterpret_cast<FARPROC>(fn); }

FARPROC NotFound() {
  ::SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

}  // namespace

HMODULE WINAPI LoadLibraryA(const char* name) {
  if (name == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string key = detail::LibraryKey(name);
  Registry& registry = TheRegistry();
  {
    std::lock_guard lock(registry.mutex);
    if (auto found = registry.installed.find(key); found != registry.installed.end()) {
      const std::shared_ptr<Fake>& fake = found->second;
      if (fake->references++ == 0) registry.loadedFakes.emplace(fake->handle(), fake);
      return fake->handle();
    }
    if (registry.removed.count(key) != 0) {
      ::SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
  }
  // The system loader runs outside the lock: it may take a while and runs
  // the library's own start-up.
  HMODULE module = detail::LoadSystemLibrary(name);
  if (module == nullptr) return nullptr;
  std::lock_guard lock(registry.mutex);
  auto& [loadedName, references] = registry.loadedSystem[module];
  loadedName = key;
  ++references;
  return module;
}

FARPROC WINAPI GetProcAddress(HMODULE module, const char* name) {
  Registry& registry = TheRegistry();
  std::unique_lock lock(registry.mutex);
  if (auto fake = registry.loadedFakes.find(module); fake != registry.loadedFakes.end()) {
    if (detail::IsOrdinal(name)) return NotFound();
    const ExportMap& exports = fake->second->exports;
    auto function = exports.find(std::string_view(name));
    return function != exports.end() ? function->second : NotFound();
  }
  if (auto system = registry.loadedSystem.find(module);
      system != registry.loadedSystem.end() && !detail::IsOrdinal(name)) {
    if (auto library = registry.overrides.find(system->second.first);
        library != registry.overrides.end()) {
      auto function = library->second.find(std::string_view(name));
      if (function != library->second.end())
        return function->second != nullptr ? function->second : NotFound();
    }
  }
  lock.unlock();
  FARPROC real = Layer(::GetProcAddress(static_cast<::HMODULE>(module), name));
  if (real == nullptr || detail::IsOrdinal(name)) return real;
  return detail::CountingWrapper(name, real);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  Registry& registry = TheRegistry();
  std::string name;
  {
    std::lock_guard lock(registry.mutex);
    if (auto fake = registry.loadedFakes.find(module); fake != registry.loadedFakes.end()) {
      name = fake->second->name;
      if (--fake->second->references == 0) registry.loadedFakes.erase(fake);
      detail::ObserveRelease("FreeLibrary", module, name.c_str());
      return TRUE;
    }
  }
  if (!::FreeLibrary(static_cast<::HMODULE>(module))) return FALSE;
  {
    std::lock_guard lock(registry.mutex);
    if (auto system = registry.loadedSystem.find(module); system != registry.loadedSystem.end()) {
      name = system->second.first;
      if (--system->second.second == 0) registry.loadedSystem.erase(system);
    }
  }
  detail::ObserveRelease("FreeLibrary", module, name.c_str());
  return TRUE;
}

void detail::OverrideSystemFunction(const std::string& library, const std::string& function,
                                    FARPROC fn) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const std::string key = detail::LibraryKey(library);
  if (fn != nullptr) {
    registry.overrides[key][function] = fn;
  } else if (auto found = registry.overrides.find(key); found != registry.overrides.end()) {
    found->second.erase(function);
  }
}

void test::raw::InstallLibrary(const std::string& name, Exports exports) {
  auto fake = std::make_shared<Fake>();
  fake->name = detail::LibraryKey(name);
  for (const auto& [function, address] : exports) fake->exports[function] = address;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.removed.erase(fake->name);
  registry.installed[fake->name] = std::move(fake);
}

// An installed library is changed in place, so handles already loaded from it
// see the change too; so is a system library. A removed library is installed
// with just this function.
void test::raw::SetLibraryFunction(const std::string& library, const std::string& function, FARPROC fn) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const std::string key = detail::LibraryKey(library);
  if (auto found = registry.installed.find(key); found != registry.installed.end()) {
    if (fn != nullptr) {
      found->second->exports[function] = fn;
    } else {
      found->second->exports.erase(function);
    }
  } else if (registry.removed.count(key) != 0) {
    if (fn == nullptr) return;
    auto fake = std::make_shared<Fake>();
    fake->name = key;
    fake->exports[function] = fn;
    registry.removed.erase(key);
    registry.installed[key] = std::move(fake);
  } else {
    registry.overrides[key][function] = fn;  // null: reported missing
  }
}

void test::raw::RemoveLibrary(const std::string& name) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const std::string key = detail::LibraryKey(name);
  registry.installed.erase(key);
  registry.removed.insert(key);
}

void test::raw::RestoreLibraries() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.installed.clear();
  registry.removed.clear();
  registry.overrides.clear();
}

int test::LibraryRefCount(const std::string& name) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const std::string key = detail::LibraryKey(name);
  int references = 0;
  for (const auto& [handle, fake] : registry.loadedFakes) {
    if (fake->name == key) references += fake->references;
  }
  for (const auto& [handle, system] : registry.loadedSystem) {
    if (system.first == key) references += system.second;
  }
  return references;
}

}  // namespace win32

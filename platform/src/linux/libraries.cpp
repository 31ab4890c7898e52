// Linux side of the platform layer.
// LoadLibraryA, GetProcAddress and FreeLibrary over the registry of built-in
// libraries, and the seams that install, change and remove libraries.
#include "libraries.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "layer_table.h"
#include "library_names.h"
#include "process_lock.h"
#include "release_observer.h"
#include "win32/test_seams.h"

namespace win32 {
namespace {

using ExportMap = std::map<std::string, FARPROC, std::less<>>;

// One version of a library. A seam that replaces a library makes a new
// version; handles already loaded keep the one they had until their last
// FreeLibrary. Threading: every field is guarded by Registry::mutex.
struct Library {
  std::string name;  // lower case
  HMODULE handle;
  ExportMap exports;
  int references = 0;
};

struct Registry {
  bool Idle() {
    std::lock_guard lock(mutex);
    return loaded.empty();
  }

  detail::ProcessLock mutex;
  std::map<std::string, ExportMap> builtins;                  // as registered
  std::map<std::string, std::shared_ptr<Library>> available;  // what LoadLibraryA finds
  std::map<HMODULE, std::shared_ptr<Library>> loaded;         // references > 0
  // Module handles, apart from the kernel handle values and never null or
  // all bits set; each version of a library gets its own.
  uintptr_t nextHandle = 0x10000000;

  std::shared_ptr<Library> MakeVersion(const std::string& name, ExportMap exports) {
    auto library = std::make_shared<Library>(
        Library{name, reinterpret_cast<HMODULE>(nextHandle), std::move(exports)});
    nextHandle += 0x1000;
    return library;
  }
};

// Given back at the unload unless a library is loaded (layer_table.h).
detail::LayerTable<Registry> g_Registry;
Registry& TheRegistry() { return g_Registry.Get(); }

}  // namespace

void detail::RegisterBuiltinLibrary(const std::string& name,
                                    std::vector<std::pair<std::string, FARPROC>> exports) {
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const std::string key = detail::LibraryKey(name);
  ExportMap& builtin = registry.builtins[key];
  builtin = ExportMap(exports.begin(), exports.end());
  registry.available[key] = registry.MakeVersion(key, builtin);
}

HMODULE WINAPI LoadLibraryA(const char* name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Windows answers a load it has no memory for with null, never with an
  // exception; the reference is counted only once the library is listed.
  try {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.available.find(detail::LibraryKey(name));
    if (found == registry.available.end()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    const std::shared_ptr<Library>& library = found->second;
    if (library->references == 0) registry.loaded.emplace(library->handle, library);
    ++library->references;
    return library->handle;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

// A handle that names no loaded library fails as on Windows: a null one is
// the program itself (which exports nothing here), any other is a module
// that is not there.
FARPROC WINAPI GetProcAddress(HMODULE module, const char* name) {
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto library = registry.loaded.find(module);
  if (library == registry.loaded.end()) {
    SetLastError(module == nullptr ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (detail::IsOrdinal(name)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  const ExportMap& exports = library->second->exports;
  auto function = exports.find(std::string_view(name));
  if (function == exports.end()) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return function->second;
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  auto& registry = TheRegistry();
  std::shared_ptr<Library> freed;
  {
    std::lock_guard lock(registry.mutex);
    auto library = registry.loaded.find(module);
    if (library == registry.loaded.end()) {
      SetLastError(module == nullptr ? ERROR_INVALID_HANDLE : ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    freed = library->second;
    if (--library->second->references == 0) registry.loaded.erase(library);
  }
  detail::ObserveRelease("FreeLibrary", module, freed->name.c_str());
  return TRUE;
}

void test::raw::InstallLibrary(const std::string& name, Exports exports) {
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  ExportMap map;
  for (const auto& [function, address] : exports) map[function] = address;
  const std::string key = detail::LibraryKey(name);
  registry.available[key] = registry.MakeVersion(key, std::move(map));
}

// Changes the available version in place, so handles already loaded from it
// see the change too. A library that is not available is installed with just
// this function.
void test::raw::SetLibraryFunction(const std::string& library, const std::string& function, FARPROC fn) {
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const std::string key = detail::LibraryKey(library);
  auto found = registry.available.find(key);
  if (fn == nullptr) {
    if (found != registry.available.end()) found->second->exports.erase(function);
    return;
  }
  if (found == registry.available.end()) {
    found = registry.available.emplace(key, registry.MakeVersion(key, {})).first;
  }
  found->second->exports[function] = fn;
}

void test::raw::RemoveLibrary(const std::string& name) {
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.available.erase(detail::LibraryKey(name));
}

void test::raw::RestoreLibraries() {
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.available.clear();
  for (const auto& [name, exports] : registry.builtins) {
    registry.available[name] = registry.MakeVersion(name, exports);
  }
}

int test::LibraryRefCount(const std::string& name) {
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const std::string key = detail::LibraryKey(name);
  int references = 0;
  for (const auto& [handle, library] : registry.loaded) {
    if (library->name == key) references += library->references;
  }
  return references;
}

}  // namespace win32

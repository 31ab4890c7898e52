// Windows side of the platform layer.
// The registry (advapi32): each call forwarded to the system.
//
// The test seams (and the host stand-in's SetRegistryValue over them) make
// the registry that the layer's callers see their process's own, as it is on
// Linux: on first use they make
// a private tree of empty volatile keys, one per predefined root (HKCR, HKCU,
// HKLM, HKU), and from then on every call of this layer that names a
// predefined root works in that root's private key instead. So values a test
// sets reach the module in this process and nowhere else (test processes run
// in parallel and share the system's registry), and nothing persists. The
// system's own libraries in the process still see the real registry: only
// calls through the layer are redirected.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "process_lock.h"
#include "registry_counts.h"
#include "registry_tree.h"
#include "win32/registry.h"
#include "win32/registry_seams.h"
#include "win32/unique_handle.h"

#include "system.h"

static_assert(sizeof(win32::HKEY) == sizeof(::HKEY));

namespace {
// Outside namespace win32: the macros name the system's HKEY.
const ::HKEY kPredefined[4] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE,
                               HKEY_USERS};
::HKEY const kCurrentUser = HKEY_CURRENT_USER;
}  // namespace

namespace win32 {
namespace {

// The private roots, in the order of kPredefined; written once, before
// `isPrivate` is set, and never changed after.
::HKEY privateRoots[4] = {};
std::atomic<bool> isPrivate{false};

// The system's key for a key of the layer: a predefined root stands for its
// private key once the registry is private.
::HKEY System(HKEY key) {
  auto system = reinterpret_cast<::HKEY>(key);
  if (!isPrivate.load(std::memory_order_acquire)) return system;
  for (int i = 0; i < 4; ++i) {
    if (system == kPredefined[i]) return privateRoots[i];
  }
  return system;
}

// A key of the system's registry that this file opened for itself.
struct SystemKeyTraits {
  using Handle = ::HKEY;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle key) { ::RegCloseKey(key); }
};
using SystemKey = UniqueHandle<SystemKeyTraits>;

// Threading: every field is guarded by mutex. Destroyed at process detach,
// as every table of the layer (libraries.cpp); the private roots stay open
// until the process ends.
struct Bookkeeping {
  detail::ProcessLock mutex;
  detail::RegistryOpens opens;
  std::set<HKEY> open;  // opened or created here, not yet closed
};
Bookkeeping& TheBookkeeping() {
  static Bookkeeping books;
  return books;
}

// Makes the registry private, once. Called with books.mutex held.
void MakePrivate() {
  if (isPrivate.load(std::memory_order_acquire)) return;
  const std::string base =
      "Software\\netdetect\\process registry\\" + std::to_string(::GetCurrentProcessId());
  ::HKEY tree = nullptr;
  // A key of an earlier process with the same id is emptied first.
  ::RegDeleteTreeA(kCurrentUser, base.c_str());
  if (::RegCreateKeyExA(kCurrentUser, base.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &tree, nullptr) != ERROR_SUCCESS)
    std::abort();  // no registry to test with
  const SystemKey ownedTree(tree);
  const char* names[4] = {"HKCR", "HKCU", "HKLM", "HKU"};
  for (int i = 0; i < 4; ++i) {
    if (::RegCreateKeyExA(tree, names[i], 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                          nullptr, &privateRoots[i], nullptr) != ERROR_SUCCESS)
      std::abort();
  }
  isPrivate.store(true, std::memory_order_release);
}

// Opens (creating it and the keys above it) `path` below a predefined root
// of the private tree, as a volatile key.
SystemKey CreatePrivateKey(HKEY root, const std::string& path) {
  ::HKEY key = nullptr;
  if (::RegCreateKeyExA(System(root), path.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    std::abort();  // a test wrote a path that names no key
  return SystemKey(key);
}

void SetValue(const detail::RegistryEntry& entry) {
  const SystemKey key = CreatePrivateKey(entry.root, entry.path);
  ::RegSetValueExA(key.Get(), entry.name.c_str(), 0, entry.value.type, entry.value.data.data(),
                   static_cast<DWORD>(entry.value.data.size()));
}

void RememberOpen(HKEY key) {
  Bookkeeping& books = TheBookkeeping();
  std::lock_guard lock(books.mutex);
  books.open.insert(key);
}

}  // namespace

detail::RegistryCounts detail::ReadRegistryCounts() {
  Bookkeeping& books = TheBookkeeping();
  std::lock_guard lock(books.mutex);
  return {books.opens, static_cast<int>(books.open.size())};
}

LONG WINAPI RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* out) {
  {
    Bookkeeping& books = TheBookkeeping();
    std::lock_guard lock(books.mutex);
    books.opens.Count(access);
  }
  const LONG result =
      ::RegOpenKeyExA(System(key), subKey, options, access, reinterpret_cast<::HKEY*>(out));
  if (result == ERROR_SUCCESS) RememberOpen(*out);
  return result;
}

LONG WINAPI RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data,
                             DWORD* cbData) {
  return ::RegQueryValueExA(System(key), name, reinterpret_cast<LPDWORD>(reserved),
                            reinterpret_cast<LPDWORD>(type), data,
                            reinterpret_cast<LPDWORD>(cbData));
}

LONG WINAPI RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass,
                            DWORD options, REGSAM access, void* security, HKEY* out,
                            DWORD* disposition) {
  // The private tree is volatile, and the system lets only volatile keys
  // be made in a volatile one.
  if (isPrivate.load(std::memory_order_acquire)) options |= REG_OPTION_VOLATILE;
  const LONG result = ::RegCreateKeyExA(System(key), subKey, reserved, keyClass, options, access,
                                        static_cast<LPSECURITY_ATTRIBUTES>(security),
                                        reinterpret_cast<::HKEY*>(out),
                                        reinterpret_cast<LPDWORD>(disposition));
  if (result == ERROR_SUCCESS) RememberOpen(*out);
  return result;
}

LONG WINAPI RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type,
                           const BYTE* data, DWORD cbData) {
  return ::RegSetValueExA(System(key), name, reserved, type, data, cbData);
}

// A predefined root is closed as the system closes one (it stays usable),
// never its private key.
LONG WINAPI RegCloseKey(HKEY key) {
  const LONG result = ::RegCloseKey(reinterpret_cast<::HKEY>(key));
  Bookkeeping& books = TheBookkeeping();
  std::lock_guard lock(books.mutex);
  books.open.erase(key);
  return result;
}

void detail::AddRegistryValues(const std::vector<RegistryEntry>& entries) {
  Bookkeeping& books = TheBookkeeping();
  std::lock_guard lock(books.mutex);
  MakePrivate();
  for (const RegistryEntry& entry : entries) SetValue(entry);
}

void test::SetRegistryDword(HKEY root, const std::string& path, const std::string& name,
                            DWORD value) {
  detail::AddRegistryValues({{root, path, name, detail::DwordValue(value)}});
}

void test::SetRegistryString(HKEY root, const std::string& path, const std::string& name,
                             const std::string& value) {
  detail::AddRegistryValues({{root, path, name, detail::StringValue(value)}});
}

void test::CreateRegistryKey(HKEY root, const std::string& path) {
  Bookkeeping& books = TheBookkeeping();
  std::lock_guard lock(books.mutex);
  MakePrivate();
  CreatePrivateKey(root, path);  // closed again at once
}

// Keys open at this moment then answer ERROR_KEY_DELETED, as the system's do.
void test::raw::ClearRegistry() {
  Bookkeeping& books = TheBookkeeping();
  std::lock_guard lock(books.mutex);
  MakePrivate();
  for (::HKEY root : privateRoots) ::RegDeleteTreeA(root, nullptr);
  books.opens = {};
}

}  // namespace win32

// Linux side of the platform layer.
// The registry: an in-process tree of keys and values, the open-key handles
// over it, and the seams that fill it.
#include "registry_tree.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "layer_table.h"
#include "process_lock.h"
#include "registry_counts.h"
#include "win32/registry_seams.h"

namespace win32 {
namespace {

struct KeyName {
  HKEY root;
  std::string path;  // lower case, "" for the root itself
  auto operator<=>(const KeyName&) const = default;
};

using Values = std::map<std::string, detail::RegistryValue>;  // by lower-case name

// An open key: which key, and what its handle may do.
struct OpenKey {
  KeyName name;
  REGSAM granted;  // specific rights (KEY_QUERY_VALUE, KEY_SET_VALUE, ...)
};

constexpr REGSAM kGenericRead = 0x80000000, kGenericWrite = 0x40000000, kGenericAll = 0x10000000,
                 kMaximumAllowed = 0x02000000;

// The specific rights an access mask asks for, with the generic rights mapped
// as Windows maps them for keys. This registry has no security: whatever is
// asked for is granted, and a handle then does only what it was opened for.
REGSAM Granted(REGSAM access) {
  REGSAM granted = access & KEY_ALL_ACCESS;
  if (access & kGenericRead) granted |= KEY_READ;
  if (access & kGenericWrite) granted |= KEY_WRITE;
  if (access & (kGenericAll | kMaximumAllowed)) granted |= KEY_ALL_ACCESS;
  return granted;
}

// Threading: every field is guarded by `mutex`.
struct Tree {
  bool Idle() {
    std::lock_guard lock(mutex);
    return open.empty();
  }

  detail::ProcessLock mutex;
  std::map<KeyName, Values> keys;   // every key that exists below a root
  std::map<HKEY, OpenKey> open;     // handles RegOpenKeyExA and RegCreateKeyExA gave out
  uintptr_t nextHandle = 0x1000;    // below the root values, never null
  detail::RegistryOpens opens;
};

// Given back at the unload unless a key is open (layer_table.h).
detail::LayerTable<Tree> g_Tree;
Tree& TheTree() { return g_Tree.Get(); }

bool IsRoot(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE ||
         key == HKEY_USERS;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// `base` joined with `sub`, lower case. Empty names between backslashes (a
// doubled or trailing backslash) are passed over, as Windows does; nullopt
// for a leading backslash, which Windows refuses with ERROR_BAD_PATHNAME.
std::optional<std::string> Join(const std::string& base, std::string_view sub) {
  if (!sub.empty() && sub.front() == '\\') return std::nullopt;
  std::string path = base;
  size_t start = 0;
  while (start < sub.size()) {
    size_t end = sub.find('\\', start);
    if (end == std::string_view::npos) end = sub.size();
    if (end > start) {
      if (!path.empty()) path += '\\';
      path += Lower(sub.substr(start, end - start));
    }
    start = end + 1;
  }
  return path;
}

// The key an HKEY stands for; nullopt for a handle that is neither a root nor
// open. A root may do anything.
std::optional<OpenKey> Resolve(const Tree& tree, HKEY key) {
  if (IsRoot(key)) return OpenKey{KeyName{key, ""}, KEY_ALL_ACCESS};
  auto found = tree.open.find(key);
  if (found == tree.open.end()) return std::nullopt;
  return found->second;
}

// A new handle for `name`. Caller holds the lock.
HKEY OpenHandle(Tree& tree, KeyName name, REGSAM access) {
  HKEY handle = reinterpret_cast<HKEY>(tree.nextHandle);
  tree.nextHandle += 4;
  tree.open.emplace(handle, OpenKey{std::move(name), Granted(access)});
  return handle;
}

// Creates the key `path` and every key above it. Caller holds the lock.
Values& CreateKey(Tree& tree, HKEY root, const std::string& path) {
  size_t end = 0;
  while ((end = path.find('\\', end)) != std::string::npos) tree.keys[{root, path.substr(0, end++)}];
  return tree.keys[{root, path}];
}

// A path from a seam: it must name a key.
std::string SeamPath(const std::string& path) {
  std::optional<std::string> joined = Join("", path);
  if (!joined || joined->empty()) std::abort();  // a test wrote a path that names no key
  return *joined;
}

}  // namespace

detail::RegistryCounts detail::ReadRegistryCounts() {
  Tree& tree = TheTree();
  std::lock_guard lock(tree.mutex);
  return {tree.opens, static_cast<int>(tree.open.size())};
}

// `options` is not examined: there are no symbolic links here.
LONG WINAPI RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM access, HKEY* out) {
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  Tree& tree = TheTree();
  std::lock_guard lock(tree.mutex);
  tree.opens.Count(access);
  std::optional<OpenKey> parent = Resolve(tree, key);
  if (!parent) return ERROR_INVALID_HANDLE;
  std::optional<std::string> path = Join(parent->name.path, subKey == nullptr ? "" : subKey);
  if (!path) return ERROR_BAD_PATHNAME;
  KeyName name{parent->name.root, *path};
  if (!name.path.empty() && !tree.keys.contains(name)) return ERROR_FILE_NOT_FOUND;
  *out = OpenHandle(tree, std::move(name), access);
  return ERROR_SUCCESS;
}

// A null or empty subKey opens `key` itself again, as RegOpenKeyExA does.
LONG WINAPI RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char*, DWORD options,
                            REGSAM access, void*, HKEY* out, DWORD* disposition) {
  if (out == nullptr || reserved != 0 || (options & ~REG_OPTION_VOLATILE) != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  *out = nullptr;
  Tree& tree = TheTree();
  std::lock_guard lock(tree.mutex);
  std::optional<OpenKey> parent = Resolve(tree, key);
  if (!parent) return ERROR_INVALID_HANDLE;
  std::optional<std::string> path = Join(parent->name.path, subKey == nullptr ? "" : subKey);
  if (!path) return ERROR_BAD_PATHNAME;
  KeyName name{parent->name.root, *path};
  const bool existed = name.path.empty() || tree.keys.contains(name);
  if (!name.path.empty()) CreateKey(tree, name.root, name.path);
  if (disposition != nullptr) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *out = OpenHandle(tree, std::move(name), access);
  return ERROR_SUCCESS;
}

// `reserved` is ignored, as Windows ignores it.
LONG WINAPI RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data,
                           DWORD cbData) {
  if (data == nullptr && cbData != 0) return ERROR_NOACCESS;
  Tree& tree = TheTree();
  std::lock_guard lock(tree.mutex);
  std::optional<OpenKey> open = Resolve(tree, key);
  if (!open || open->name.path.empty()) return ERROR_INVALID_HANDLE;
  if ((open->granted & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  auto keyFound = tree.keys.find(open->name);
  if (keyFound == tree.keys.end()) return ERROR_KEY_DELETED;
  keyFound->second[Lower(name == nullptr ? "" : name)] =
      detail::RegistryValue{type, std::vector<BYTE>(data, data + cbData)};
  return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type,
                             BYTE* data, DWORD* cbData) {
  if (reserved != nullptr || (data != nullptr && cbData == nullptr)) return ERROR_INVALID_PARAMETER;
  Tree& tree = TheTree();
  std::lock_guard lock(tree.mutex);
  std::optional<OpenKey> open = Resolve(tree, key);
  if (!open) return ERROR_INVALID_HANDLE;
  if ((open->granted & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  auto keyFound = tree.keys.find(open->name);
  if (keyFound == tree.keys.end()) {
    return open->name.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  }
  auto valueFound = keyFound->second.find(Lower(name == nullptr ? "" : name));
  if (valueFound == keyFound->second.end()) return ERROR_FILE_NOT_FOUND;

  const detail::RegistryValue& value = valueFound->second;
  const auto size = static_cast<DWORD>(value.data.size());
  if (type != nullptr) *type = value.type;
  if (data == nullptr) {
    if (cbData != nullptr) *cbData = size;
    return ERROR_SUCCESS;
  }
  const DWORD room = *cbData;
  *cbData = size;
  if (room < size) return ERROR_MORE_DATA;
  std::copy(value.data.begin(), value.data.end(), data);
  return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY key) {
  if (IsRoot(key)) return ERROR_SUCCESS;
  Tree& tree = TheTree();
  std::lock_guard lock(tree.mutex);
  return tree.open.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

void detail::AddRegistryValues(const std::vector<RegistryEntry>& entries) {
  Tree& tree = TheTree();
  std::lock_guard lock(tree.mutex);
  for (const RegistryEntry& entry : entries) {
    CreateKey(tree, entry.root, Lower(entry.path))[Lower(entry.name)] = entry.value;
  }
}

void test::SetRegistryDword(HKEY root, const std::string& path, const std::string& name,
                            DWORD value) {
  detail::AddRegistryValues({{root, SeamPath(path), name, detail::DwordValue(value)}});
}

void test::SetRegistryString(HKEY root, const std::string& path, const std::string& name,
                             const std::string& value) {
  detail::AddRegistryValues({{root, SeamPath(path), name, detail::StringValue(value)}});
}

void test::CreateRegistryKey(HKEY root, const std::string& path) {
  Tree& tree = TheTree();
  std::lock_guard lock(tree.mutex);
  CreateKey(tree, root, SeamPath(path));
}

void test::raw::ClearRegistry() {
  Tree& tree = TheTree();
  std::lock_guard lock(tree.mutex);
  tree.keys.clear();
  tree.opens = {};
}

}  // namespace win32

#include "host/registry.h"

#include <win32/registry.h>
#include <win32/registry_seams.h>

namespace ndhost {
namespace {

win32::HKEY RootKey(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::kLocalMachine:
      return win32::HKEY_LOCAL_MACHINE;
    case RegistryRoot::kCurrentUser:
      return win32::HKEY_CURRENT_USER;
    case RegistryRoot::kClassesRoot:
      return win32::HKEY_CLASSES_ROOT;
    case RegistryRoot::kUsers:
      return win32::HKEY_USERS;
  }
  return win32::HKEY_LOCAL_MACHINE;
}

}  // namespace

// Through the platform layer's own registry, which is private to the process
// on both systems: what the module of this process reads, and nothing that
// outlives the process.
void SetRegistryValue(const RegistryValue& value) {
  if (const uint32_t* dword = std::get_if<uint32_t>(&value.data)) {
    win32::test::SetRegistryDword(RootKey(value.root), value.keyPath, value.name, *dword);
  } else {
    win32::test::SetRegistryString(RootKey(value.root), value.keyPath, value.name,
                                   std::get<std::string>(value.data));
  }
}

}  // namespace ndhost

// The process's own registry of the platform layer: nothing to put back,
// since it ends with the process.
#include "module_registry.h"

#include <hostapi/netdetect.h>
#include <win32/registry.h>

#include "usage_error.h"

namespace ndcli {

struct DialupSwitch::Saved {};

void ApplyRegistryFile(const std::string& path) {
  // The whole file is checked before any value is set.
  std::string error;
  if (!win32::LoadRegistryFile(path.c_str(), &error)) {
    throw UsageError(error + " (see the registry file format in the README)");
  }
}

DialupSwitch::DialupSwitch() {
  win32::HKEY key = nullptr;
  const win32::DWORD forbid = 1;
  if (win32::RegCreateKeyExA(win32::HKEY_LOCAL_MACHINE, hostapi::kDialupSwitchKey, 0, nullptr, 0,
                             win32::KEY_WRITE, nullptr, &key, nullptr) != win32::ERROR_SUCCESS ||
      win32::RegSetValueExA(key, hostapi::kDialupSwitchValue, 0, win32::REG_DWORD,
                            reinterpret_cast<const win32::BYTE*>(&forbid), sizeof forbid) != win32::ERROR_SUCCESS) {
    if (key != nullptr) win32::RegCloseKey(key);
    throw UsageError(std::string("--no-dialup: cannot set HKLM\\") + hostapi::kDialupSwitchKey + "\\" +
                     hostapi::kDialupSwitchValue);
  }
  win32::RegCloseKey(key);
}

DialupSwitch::~DialupSwitch() = default;

}  // namespace ndcli

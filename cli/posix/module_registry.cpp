// The process's own registry of the platform layer, set through the host
// stand-in: nothing to put back, since it ends with the process.
#include "module_registry.h"

#include <hostapi/netdetect.h>
#include <host/registry.h>

#include "registry_file.h"
#include "usage_error.h"

namespace ndcli {

struct DialupSwitch::Saved {};

const bool kRegistryFileTaken = true;

void ApplyRegistryFile(const std::string& path) {
  // The whole file is checked before any value is set.
  std::string error;
  if (!LoadRegistryFile(path, &error)) {
    throw UsageError("registry file " + error, See::kRegistryFile);
  }
}

void PutBackWhatEndedRunsLeft() {}

void PutBackMachineChanges() {}

DialupSwitch::DialupSwitch() {
  ndhost::SetRegistryValue({ndhost::RegistryRoot::kLocalMachine, hostapi::kDialupSwitchKey,
                            hostapi::kDialupSwitchValue, 1u});
}

DialupSwitch::~DialupSwitch() = default;

}  // namespace ndcli

// The machine's registry, through the system directly: the module that
// ships reads it so, whatever the command's own copy of the platform layer
// does with its registry.
#include "module_registry.h"

#include <windows.h>

#include <mutex>
#include <vector>

#include <hostapi/netdetect.h>

#include "usage_error.h"

namespace ndcli {

namespace {

std::string SwitchName() {
  return std::string("HKLM\\") + hostapi::kDialupSwitchKey + "\\" + hostapi::kDialupSwitchValue;
}

}  // namespace

struct DialupSwitch::Saved {
  HKEY key = nullptr;
  bool createdKey = false;
  bool hadValue = false;
  DWORD type = 0;
  std::vector<BYTE> data;
  bool putBack = false;  // guarded by g_putBack
};

namespace {

// The destructor and the console handler's thread may both put it back:
// this guards g_set and the Saved it points to.
std::mutex g_putBack;
// The switch while it is set.
DialupSwitch::Saved* g_set = nullptr;

// Once, from the destructor or from a console event that ends the process;
// g_putBack held.
void PutBack(DialupSwitch::Saved& s) {
  if (s.putBack) return;
  s.putBack = true;
  if (s.hadValue) {
    RegSetValueExA(s.key, hostapi::kDialupSwitchValue, 0, s.type, s.data.data(), static_cast<DWORD>(s.data.size()));
  } else {
    RegDeleteValueA(s.key, hostapi::kDialupSwitchValue);
  }
  if (s.createdKey) RegDeleteKeyA(HKEY_LOCAL_MACHINE, hostapi::kDialupSwitchKey);
}

// Ctrl-C in check ends the process by default: the value goes back first.
// In watch this handler runs first too (the last one registered does), and
// the value goes back as the stop begins; the module, shutting down then,
// decides nothing more about the dial-up library.
BOOL WINAPI OnEnding(DWORD) {
  std::lock_guard lock(g_putBack);
  if (g_set != nullptr) PutBack(*g_set);
  return FALSE;  // the next handler, in the end the system's, goes on
}

}  // namespace

const bool kRegistryFileTaken = false;

void ApplyRegistryFile(const std::string& path) {
  throw UsageError("--registry " + path +
                   ": on Windows the module reads the machine's registry, which this command does not "
                   "rewrite; set the values there (reg add), or use --no-dialup for " + SwitchName(),
                   See::kNothing);
}

DialupSwitch::DialupSwitch() : m_pSaved(std::make_unique<Saved>()) {
  Saved& s = *m_pSaved;
  DWORD disposition = 0;
  LONG code = RegCreateKeyExA(HKEY_LOCAL_MACHINE, hostapi::kDialupSwitchKey, 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &s.key, &disposition);
  if (code == ERROR_SUCCESS) {
    s.createdKey = disposition == REG_CREATED_NEW_KEY;
    DWORD size = 0;
    s.hadValue = RegQueryValueExA(s.key, hostapi::kDialupSwitchValue, nullptr, &s.type, nullptr, &size) == ERROR_SUCCESS;
    s.data.resize(size);
    if (s.hadValue && RegQueryValueExA(s.key, hostapi::kDialupSwitchValue, nullptr, &s.type, s.data.data(), &size) != ERROR_SUCCESS) {
      s.hadValue = false;
    }
    const DWORD forbid = 1;
    code = RegSetValueExA(s.key, hostapi::kDialupSwitchValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&forbid),
                          sizeof forbid);
  }
  if (code != ERROR_SUCCESS) {
    if (s.key != nullptr) RegCloseKey(s.key);
    throw UsageError("--no-dialup: cannot set " + SwitchName() + " (error " + std::to_string(code) +
                     "); run as an administrator, or set it there yourself");
  }
  {
    std::lock_guard lock(g_putBack);
    g_set = &s;
  }
  SetConsoleCtrlHandler(OnEnding, TRUE);
}

DialupSwitch::~DialupSwitch() {
  SetConsoleCtrlHandler(OnEnding, FALSE);
  std::lock_guard lock(g_putBack);
  g_set = nullptr;
  PutBack(*m_pSaved);
  RegCloseKey(m_pSaved->key);
}

}  // namespace ndcli

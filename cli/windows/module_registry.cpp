// The machine's registry, through the system directly: the module that
// ships reads it so, whatever the command's own copy of the platform layer
// does with its registry.
//
// Before a run sets the switch it writes, beside it, a record of what the
// switch was and which runs set it (process id and start time). The last of
// those runs to end puts back what the record says and removes it; a run
// that was killed leaves the record, and the next run that finds none of
// the record's runs alive puts the switch back for it. A named mutex keeps
// two runs from reading and writing the record at once.
#include "module_registry.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include <host/process_run.h>
#include <hostapi/netdetect.h>

#include "usage_error.h"

namespace ndcli {

namespace {

// Beside the switch; the command's own, never read by a host of the module.
constexpr const char* kRecordValue = "netdetect: the dial-up switch before --no-dialup";
constexpr const wchar_t* kRecordLockName = L"Global\\netdetect-dialup-switch-record";
// A run holds the lock for a few registry calls; one that waits this long
// goes on without it rather than hang an exit.
constexpr DWORD kLockBound = 5000;

std::string SwitchName() {
  return std::string("HKLM\\") + hostapi::kDialupSwitchKey + "\\" + hostapi::kDialupSwitchValue;
}

using Run = ndhost::ProcessRun;

// What the switch was before the first of `runs` set it.
struct Record {
  bool createdKey = false;
  bool hadValue = false;
  DWORD type = 0;
  std::vector<BYTE> data;
  std::vector<Run> runs;
};

// Text, so that a person who finds it can read it:
//   key created|existed
//   value none | value <type> <hex bytes, - for none>
//   run <pid> <start>            one line per run
std::string Encode(const Record& r) {
  std::string text = std::string("key ") + (r.createdKey ? "created" : "existed") + "\nvalue ";
  if (!r.hadValue) {
    text += "none";
  } else {
    text += std::to_string(r.type) + " ";
    if (r.data.empty()) text += "-";
    char hex[3];
    for (BYTE b : r.data) {
      std::snprintf(hex, sizeof hex, "%02x", b);
      text += hex;
    }
  }
  for (const Run& run : r.runs) text += "\nrun " + std::to_string(run.pid) + " " + std::to_string(run.started);
  return text;
}

std::optional<Record> Decode(const std::string& text) {
  Record r;
  std::istringstream lines(text);
  std::string key, value;
  if (!(lines >> key >> value) || key != "key" || (value != "created" && value != "existed")) return std::nullopt;
  r.createdKey = value == "created";
  if (!(lines >> key >> value) || key != "value") return std::nullopt;
  if (value != "none") {
    std::string hex;
    r.hadValue = true;
    r.type = static_cast<DWORD>(std::stoul(value));
    if (!(lines >> hex)) return std::nullopt;
    if (hex == "-") hex.clear();
    if (hex.size() % 2 != 0) return std::nullopt;
    for (size_t i = 0; i < hex.size(); i += 2) r.data.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  Run run;
  while (lines >> key >> run.pid >> run.started) {
    if (key != "run") return std::nullopt;
    r.runs.push_back(run);
  }
  return r;
}

// One value of `key`: its type and bytes, or nothing.
bool ReadValue(HKEY key, const char* name, DWORD* type, std::vector<BYTE>* data) {
  DWORD size = 0;
  if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
  data->resize(size);
  if (RegQueryValueExA(key, name, nullptr, type, data->data(), &size) != ERROR_SUCCESS) return false;
  data->resize(size);
  return true;
}

std::optional<Record> ReadRecord(HKEY key) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!ReadValue(key, kRecordValue, &type, &data) || type != REG_SZ) return std::nullopt;
  try {
    return Decode(std::string(data.begin(), std::find(data.begin(), data.end(), BYTE{0})));
  } catch (const std::exception&) {  // a number out of range: not a record of ours
    return std::nullopt;
  }
}

LONG WriteRecord(HKEY key, const Record& r) {
  const std::string text = Encode(r);
  return RegSetValueExA(key, kRecordValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

// Held while the record is read and written; by every run of the machine.
class RecordLock {
 public:
  RecordLock() : m_mutex(CreateMutexW(nullptr, FALSE, kRecordLockName)) {
    // Abandoned by a killed run: ours all the same.
    m_held = m_mutex != nullptr && WaitForSingleObject(m_mutex, kLockBound) != WAIT_TIMEOUT;
  }
  ~RecordLock() {
    if (m_held) ReleaseMutex(m_mutex);
    if (m_mutex != nullptr) CloseHandle(m_mutex);
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

 private:
  HANDLE m_mutex;
  bool m_held = false;
};

// Drops `leaving` and every run that ended from the record, and once none is
// left puts the switch back as the record says and removes the record (and
// the key, when a run created it and nothing else is in it). Lock held.
void Leave(HKEY key, const std::optional<Run>& leaving) {
  std::optional<Record> record = ReadRecord(key);
  if (!record) return;
  std::vector<Run> live;
  for (const Run& run : record->runs) {
    if ((!leaving || !(run == *leaving)) && ndhost::StillRuns(run)) live.push_back(run);
  }
  if (!live.empty()) {
    if (live.size() != record->runs.size()) {
      record->runs = std::move(live);
      WriteRecord(key, *record);
    }
    return;
  }
  if (record->hadValue) {
    RegSetValueExA(key, hostapi::kDialupSwitchValue, 0, record->type, record->data.data(),
                   static_cast<DWORD>(record->data.size()));
  } else {
    RegDeleteValueA(key, hostapi::kDialupSwitchValue);
  }
  RegDeleteValueA(key, kRecordValue);
  DWORD subkeys = 0, values = 0;
  if (record->createdKey &&
      RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                       nullptr, nullptr) == ERROR_SUCCESS &&
      subkeys == 0 && values == 0) {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, hostapi::kDialupSwitchKey);
  }
}

}  // namespace

struct DialupSwitch::Saved {
  HKEY key = nullptr;
  Run self;
  bool putBack = false;  // guarded by g_putBack
};

namespace {

// The destructor, the console handler's thread and a way out that skips
// the destructors may each put it back: this guards g_set and the Saved it
// points to.
std::mutex g_putBack;
// The switch while it is set.
DialupSwitch::Saved* g_set = nullptr;

// Once; g_putBack held.
void PutBack(DialupSwitch::Saved& s) {
  if (s.putBack) return;
  s.putBack = true;
  RecordLock lock;
  Leave(s.key, s.self);
}

// Ctrl-C in check ends the process by default: the value goes back first.
// In watch this handler runs first too (the last one registered does), and
// the value goes back as the stop begins; the module, shutting down then,
// decides nothing more about the dial-up library.
BOOL WINAPI OnEnding(DWORD) {
  PutBackMachineChanges();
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

void PutBackWhatEndedRunsLeft() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, hostapi::kDialupSwitchKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  std::optional<Record> record = ReadRecord(key);
  RegCloseKey(key);
  if (!record) return;
  for (const Run& run : record->runs) {
    if (ndhost::StillRuns(run)) return;  // theirs to put back
  }
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, hostapi::kDialupSwitchKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS) {
    std::fprintf(stderr,
                 "netdetect: a run that did not end cleanly left %s set; run netdetect once as an administrator "
                 "to put it back\n",
                 SwitchName().c_str());
    return;
  }
  {
    RecordLock lock;
    Leave(key, std::nullopt);
  }
  RegCloseKey(key);
}

void PutBackMachineChanges() {
  std::lock_guard lock(g_putBack);
  if (g_set != nullptr) PutBack(*g_set);
}

DialupSwitch::DialupSwitch() : m_pSaved(std::make_unique<Saved>()) {
  Saved& s = *m_pSaved;
  s.self = ndhost::ThisProcessRun();
  DWORD disposition = 0;
  LONG code = RegCreateKeyExA(HKEY_LOCAL_MACHINE, hostapi::kDialupSwitchKey, 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &s.key, &disposition);
  if (code == ERROR_SUCCESS) {
    RecordLock lock;
    // A record whose runs all ended still holds what was there before them.
    std::optional<Record> record = ReadRecord(s.key);
    if (!record) {
      record.emplace();
      record->createdKey = disposition == REG_CREATED_NEW_KEY;
      record->hadValue = ReadValue(s.key, hostapi::kDialupSwitchValue, &record->type, &record->data);
    }
    record->runs.push_back(s.self);
    // The record first: a run killed between the two leaves a switch that
    // the next run puts back.
    code = WriteRecord(s.key, *record);
    const DWORD forbid = 1;
    if (code == ERROR_SUCCESS) {
      code = RegSetValueExA(s.key, hostapi::kDialupSwitchValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&forbid),
                            sizeof forbid);
    }
    if (code != ERROR_SUCCESS) Leave(s.key, s.self);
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

#include "module_session.h"

#include <cstdio>

#include <hostapi/netdetect.h>
#include <win32/registry.h>

#include "usage_error.h"

namespace ndcli {

namespace {

// The module's own setting: a non-zero DWORD forbids loading the dial-up
// library. The registry lives in this process only (win32/registry.h).
void ForbidDialup() {
  win32::HKEY key = nullptr;
  if (win32::RegCreateKeyExA(win32::HKEY_LOCAL_MACHINE, hostapi::kDialupSwitchKey, 0, nullptr, 0,
                             win32::KEY_WRITE, nullptr, &key, nullptr) != win32::ERROR_SUCCESS) {
    return;
  }
  const win32::DWORD forbid = 1;
  win32::RegSetValueExA(key, hostapi::kDialupSwitchValue, 0, win32::REG_DWORD,
                        reinterpret_cast<const win32::BYTE*>(&forbid), sizeof forbid);
  win32::RegCloseKey(key);
}

std::string Hex(hostapi::tDWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

ModuleSession::ModuleSession(const Settings& settings)
    : m_host(std::make_unique<ndhost::Host>()) {
  if (settings.noDialup) ForbidDialup();

  // The host reads the probe outcomes from every trace whatever the level
  // filter; --trace prints the traces up to its level.
  if (settings.traceLevel) {
    m_host->traces().SetMaxLevel(*settings.traceLevel);
    m_host->traces().SetCallback([](const ndhost::TraceRecord& record) {
      std::fprintf(stderr, "%u\t%s\n", static_cast<unsigned>(record.level), record.text.c_str());
    });
  } else {
    m_host->traces().SetMaxLevel(0);
  }

  ndhost::LoadStatus load = m_host->Load(settings.modulePath);
  if (!load.ok()) {
    throw UsageError("cannot load the module " + settings.modulePath + ": " + load.message +
                     "; build it (scripts/netdetect) or name it with --module or NETDETECT_MODULE");
  }
  m_answerer = std::make_unique<ndhost::PolicyAnswerer>(*m_host, settings.policy);
  ndhost::EntryResult entry = m_host->CallEntry(hostapi::kReasonLoad);
  if (!entry.returned || !m_host->registration()) {
    throw UsageError("the module " + settings.modulePath + " did not start (entry result " +
                     Hex(entry.result) + "); rebuild it or name another with --module");
  }
  ndhost::CreatedObject created = m_host->CreateObject();
  if (created.object == nullptr) {
    throw UsageError("the module " + settings.modulePath + " made no NetDetect object (" +
                     Hex(static_cast<hostapi::tDWORD>(created.initCode)) +
                     "); rebuild it or name another with --module");
  }
  m_object = created.object;
}

ModuleSession::~ModuleSession() { Close(); }

ShutdownReport ModuleSession::Close() {
  ShutdownReport report;
  if (m_closed) return report;
  m_closed = true;
  if (m_object != nullptr) m_host->CloseObject(m_object);
  m_object = nullptr;
  report.unloaded = m_host->Unload().called;
  report.blocksOutstanding = m_host->heap().Stats().blocksOutstanding;
  m_answerer.reset();
  m_host->traces().SetCallback(nullptr);
  m_host->outcomes().SetReportCallback(nullptr);
  return report;
}

}  // namespace ndcli

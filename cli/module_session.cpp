#include "module_session.h"

#include <cstdio>

#include <host/registry.h>

#include "usage_error.h"

namespace ndcli {

namespace {

// The module's own setting: a non-zero DWORD forbids loading the dial-up
// library.
void ForbidDialup() {
  ndhost::SetRegistryValue(
      {ndhost::RegistryRoot::kLocalMachine, "SOFTWARE\\ZanderothLab", "#NotLoadRasApi", 1u});
}

std::string Hex(hostapi::tDWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

ModuleSession::ModuleSession(const Settings& settings, TraceObserver observer)
    : m_pHost(std::make_unique<ndhost::Host>()) {
  if (settings.noDialup) ForbidDialup();

  // Every trace reaches the observer; --trace only filters what is printed.
  std::optional<hostapi::tDWORD> echo = settings.traceLevel;
  m_pHost->traces().SetMaxLevel(0xFFFFFFFF);
  m_pHost->traces().SetCallback([echo, observer](const ndhost::TraceRecord& record) {
    if (echo && record.level <= *echo) {
      std::fprintf(stderr, "%u\t%s\n", static_cast<unsigned>(record.level), record.text.c_str());
    }
    if (observer) observer(record.text);
  });

  ndhost::LoadStatus load = m_pHost->Load(settings.modulePath);
  if (!load.ok()) {
    throw UsageError("cannot load the module " + settings.modulePath + ": " + load.message +
                     "; build it (scripts/netdetect) or name it with --module or NETDETECT_MODULE");
  }
  m_pAnswerer = std::make_unique<ndhost::PolicyAnswerer>(*m_pHost, settings.policy);
  ndhost::EntryResult entry = m_pHost->CallEntry(hostapi::kReasonLoad);
  if (!entry.returned || !m_pHost->registration()) {
    throw UsageError("the module " + settings.modulePath + " did not start (entry result " +
                     Hex(entry.result) + "); rebuild it or name another with --module");
  }
  ndhost::CreatedObject created = m_pHost->CreateObject();
  if (created.object == nullptr) {
    throw UsageError("the module " + settings.modulePath + " made no NetDetect object (" +
                     Hex(static_cast<hostapi::tDWORD>(created.initCode)) +
                     "); rebuild it or name another with --module");
  }
  m_pObject = created.object;
}

ModuleSession::~ModuleSession() { Close(); }

ShutdownReport ModuleSession::Close() {
  ShutdownReport report;
  if (m_bClosed) return report;
  m_bClosed = true;
  if (m_pObject != nullptr) m_pHost->CloseObject(m_pObject);
  m_pObject = nullptr;
  report.unloaded = m_pHost->Unload().called;
  report.blocksOutstanding = m_pHost->heap().Stats().blocksOutstanding;
  m_pAnswerer.reset();
  m_pHost->traces().SetCallback(nullptr);
  return report;
}

}  // namespace ndcli

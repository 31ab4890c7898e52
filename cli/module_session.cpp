#include "module_session.h"

#include <cstdio>

#include "usage_error.h"

namespace ndcli {

namespace {

std::string Hex(hostapi::tDWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

ModuleSession::ModuleSession(const Settings& settings, TraceObserver observer)
    : m_host(std::make_unique<ndhost::Host>()) {
  if (settings.noDialup) m_dialup = std::make_unique<DialupSwitch>();

  // Every trace reaches the observer; --trace only filters what is printed.
  std::optional<hostapi::tDWORD> echo = settings.traceLevel;
  m_host->traces().SetMaxLevel(0xFFFFFFFF);
  m_host->traces().SetCallback([echo, observer](const ndhost::TraceRecord& record) {
    if (echo && record.level <= *echo) {
      std::fprintf(stderr, "%u\t%s\n", static_cast<unsigned>(record.level), record.text.c_str());
    }
    if (observer) observer(record.text);
  });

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
  m_dialup.reset();  // the module that read it is gone
  return report;
}

}  // namespace ndcli

#include "module_session.h"

#include <cstdio>
#include <stdexcept>

#include "default_module.h"
#include "process_start.h"
#include "usage_error.h"

namespace ndcli {

namespace {

std::string Hex(hostapi::tDWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// What would help: building only where the build's own module is missing;
// a file that is there but not a module of this build is replaced by another.
std::string LoadAdvice(ndhost::LoadError error, const std::string& path) {
  if (error == ndhost::LoadError::kFileMissing && path == DefaultModulePath()) {
    return "build it (scripts/netdetect) or name one with --module or NETDETECT_MODULE";
  }
  if (error == ndhost::LoadError::kFileMissing) return "name a readable module file with --module or NETDETECT_MODULE";
  if (error == ndhost::LoadError::kCopyFailed) return "";  // not the module's fault: the message says what to do
  return "it is not a netdetect module this command can run; name another with --module or NETDETECT_MODULE";
}

}  // namespace

std::string ShutdownWords(const ShutdownReport& report) {
  return std::string("object closed, ") + (report.unloaded ? "module unloaded, " : "module not unloaded, ") +
         std::to_string(report.blocksOutstanding) + " block(s) left on the host heap";
}

bool NoBlocksLeft(const ShutdownReport& report) {
  if (report.blocksOutstanding == 0) return true;
  std::fprintf(stderr, "netdetect: the module left %zu block(s) on the host heap\n", report.blocksOutstanding);
  return false;
}

ModuleSession::ModuleSession(const Settings& settings)
    : m_pHost(std::make_unique<ndhost::Host>()) {
  PutBackWhatEndedRunsLeft();
  if (settings.noDialup) m_pDialup = std::make_unique<DialupSwitch>();

  // The host reads the probe outcomes from every trace whatever the level
  // filter; --trace prints the traces up to its level.
  if (settings.traceLevel) {
    m_pHost->traces().SetMaxLevel(*settings.traceLevel);
    m_pHost->traces().SetCallback([](const ndhost::TraceRecord& record) {
      std::fprintf(stderr, "%u\t%s\n", static_cast<unsigned>(record.level), record.text.c_str());
    });
  } else {
    m_pHost->traces().SetMaxLevel(0);
  }

  ndhost::LoadStatus load = m_pHost->Load(settings.modulePath);
  // A resource limit is the command's failure to run, not a fault of the file.
  if (load.error == ndhost::LoadError::kNoResources) {
    throw std::runtime_error("cannot load the module " + settings.modulePath + ": " + load.message +
                             ": " + kResourceLimitTooLow);
  }
  if (!load.ok()) {
    const std::string advice = LoadAdvice(load.error, settings.modulePath);
    throw UsageError("cannot load the module " + settings.modulePath + ": " + load.message +
                         (advice.empty() ? "" : "; " + advice),
                     See::kNothing);
  }
  m_pAnswerer = std::make_unique<ndhost::PolicyAnswerer>(*m_pHost, settings.policy);
  ndhost::EntryResult entry = m_pHost->CallEntry(hostapi::kReasonLoad);
  if (!entry.returned || !m_pHost->registration()) {
    throw UsageError("the module " + settings.modulePath + " did not start (entry result " +
                     Hex(entry.result) + "); name another with --module", See::kNothing);
  }
  ndhost::CreatedObject created = m_pHost->CreateObject();
  if (created.object == nullptr) {
    throw UsageError("the module " + settings.modulePath + " made no NetDetect object (" +
                     Hex(static_cast<hostapi::tDWORD>(created.initCode)) +
                     "); name another with --module", See::kNothing);
  }
  m_pObject = created.object;
}

ModuleSession::~ModuleSession() { Close(); }

void ModuleSession::Leave() {
  m_bClosed = true;
  m_pDialup.reset();
}

ShutdownReport ModuleSession::Close() {
  ShutdownReport report;
  // A second call gives a default report (not unloaded, 0 blocks) rather than the first one's
  // figures, so keep the first.
  if (m_bClosed) return report;
  m_bClosed = true;
  if (m_pObject != nullptr) m_pHost->CloseObject(m_pObject);
  m_pObject = nullptr;
  report.unloaded = m_pHost->Unload().called;
  // Counted after Unload, so that blocks the module frees while unloading are not held against it.
  report.blocksOutstanding = m_pHost->heap().Stats().blocksOutstanding;
  m_pAnswerer.reset();
  m_pHost->traces().SetCallback(nullptr);
  m_pHost->outcomes().SetReportCallback(nullptr);
  m_pDialup.reset();  // the module that read it is gone
  return report;
}

}  // namespace ndcli

// The module loaded into a host stand-in, with one NetDetect object, the
// policy answering its requests and, with --trace, its traces printed.
//
// Threading: created, used for lifecycle calls and closed on the main thread.
// The trace printer runs on whichever thread traces (the main thread inside
// IsInetAvailable, DetectionThread while subscribed), one call at a time.
// Ownership: owns the host, the policy answerer and the object; Close (or
// the destructor) closes the object and unloads the module before the
// answerer goes, since the module may ask the policy until then.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <host/host.h>
#include <host/policy.h>

#include "module_registry.h"
#include "settings.h"

namespace ndcli {

struct ShutdownReport {
  size_t blocksOutstanding = 0;  // host heap blocks the module left behind
  bool unloaded = false;
};

// What Close did, for people: "object closed, module unloaded, 0 block(s)
// left on the host heap".
std::string ShutdownWords(const ShutdownReport& report);
// True when the module left no block on the host heap; otherwise says how
// many on standard error.
bool NoBlocksLeft(const ShutdownReport& report);

class ModuleSession {
 public:
  // Sets the dial-up switch, loads and enters the module, creates the
  // object. Throws UsageError when the switch cannot be set, the module file
  // is missing or fails its checks, or the module will not start.
  explicit ModuleSession(const Settings& settings);
  ~ModuleSession();
  ModuleSession(const ModuleSession&) = delete;
  ModuleSession& operator=(const ModuleSession&) = delete;

  ndhost::Host& host() { return *m_pHost; }
  void* object() const { return m_pObject; }
  // What the host answers the module's requests; check narrows the server
  // list when it asks again.
  ndhost::PolicyAnswerer& policy() { return *m_pAnswerer; }

  // Closes the object, unloads the module, and tells what was left.
  ShutdownReport Close();
  // For a process that ends while calls are still under way in the module:
  // puts back what the run changed outside the process (the dial-up
  // switch) and leaves the object open and the module loaded, since closing
  // and unloading would wait for those calls. The session, whose host the
  // calls still use, must then never be destroyed.
  void Leave();

 private:
  std::unique_ptr<DialupSwitch> m_pDialup;  // first: put back after the module is gone
  std::unique_ptr<ndhost::Host> m_pHost;
  std::unique_ptr<ndhost::PolicyAnswerer> m_pAnswerer;
  void* m_pObject = nullptr;
  bool m_bClosed = false;
};

}  // namespace ndcli

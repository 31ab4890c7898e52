// The real Prometheus parts the metrics tests run against, each started by
// the test inside the namespace it is given (whose loopback, and so whose
// ports, are its own) and ended with the test, failed or not: a Prometheus
// server with its own configuration and data folder in the build tree, the
// node exporter with its textfile collector on a folder of the test's, and
// promtool.
//
// Threading: one test thread owns each. Ownership: a ScratchFolder removes
// its folder when destroyed; the servers are CliProcesses, killed and reaped
// when destroyed, before the folder they use goes.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "net/cli_process.h"
#include "support/netns.h"

namespace ndtest {

// A folder of this test's in the build tree.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& what);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return m_Path; }

 private:
  std::filesystem::path m_Path;
};

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::string body;
};

// GET http://127.0.0.1:port/path from inside `ns`, bounded by a few seconds.
HttpAnswer HttpGet(const NetNamespace& ns, uint16_t port, const std::string& path);
// The same from a thread that entered the namespace already.
HttpAnswer HttpGetHere(uint16_t port, const std::string& path);

// promtool check metrics on `text`: true when it accepts it; its words in
// `output`.
bool PromtoolAccepts(const std::string& text, std::string* output);

class PrometheusServer {
 public:
  static constexpr uint16_t kPort = 9090;
  static constexpr std::chrono::seconds kScrapeInterval{1};

  // Scrapes 127.0.0.1:targetPort inside `ns` every second.
  PrometheusServer(const NetNamespace& ns, uint16_t targetPort);
  // Until it answers queries and has scraped the target once.
  bool WaitUntilScraped(std::chrono::seconds bound);
  // The instant query's result vector (empty on any failure).
  nlohmann::json Query(const std::string& expression);

 private:
  const NetNamespace& m_Namespace;
  ScratchFolder m_Folder;
  std::unique_ptr<CliProcess> m_pProcess;
};

class NodeExporter {
 public:
  static constexpr uint16_t kPort = 9100;

  // Its textfile collector alone, reading `folder`.
  NodeExporter(const NetNamespace& ns, const std::filesystem::path& folder);
  // Its metrics, once it answers (empty when it did not within the bound).
  std::string Metrics(std::chrono::seconds bound);

 private:
  const NetNamespace& m_Namespace;
  std::unique_ptr<CliProcess> m_pProcess;
};

}  // namespace ndtest

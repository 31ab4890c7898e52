#include "metrics_http.h"

#include <exception>
#include <vector>

#include <CivetServer.h>
#include <prometheus/collectable.h>
#include <prometheus/exposer.h>

#include "metrics_state.h"
#include "usage_error.h"

namespace ndcli {

// The exposer's view of the state: every scrape renders it afresh.
class StateCollectable : public prometheus::Collectable {
 public:
  explicit StateCollectable(std::shared_ptr<const MetricsState> state) : m_pState(std::move(state)) {}
  std::vector<prometheus::MetricFamily> Collect() const override { return m_pState->Families(); }

 private:
  const std::shared_ptr<const MetricsState> m_pState;
};

namespace {

// The server's reason for not starting, which it tells only through its log
// while the constructing thread starts it; its serving threads' later lines
// (a scraper that went away) are dropped.
thread_local std::string* t_startProblem = nullptr;

int Log(const mg_connection*, const char* message) {
  if (t_startProblem != nullptr && t_startProblem->empty()) *t_startProblem = message;
  return 1;  // told here, or not at all
}

}  // namespace

MetricsHttp::MetricsHttp(const std::string& address, std::shared_ptr<const MetricsState> state)
    : m_pCollectable(std::make_shared<StateCollectable>(std::move(state))) {
  CivetCallbacks callbacks;
  callbacks.log_message = Log;
  std::string problem;
  t_startProblem = &problem;
  try {
    // A scraper that sends nothing is given up after 10 s, so that a stop
    // never waits long for a serving thread.
    m_pExposer = std::make_unique<prometheus::Exposer>(
        std::vector<std::string>{"listening_ports", address, "num_threads", "2", "request_timeout_ms", "10000"},
        &callbacks);
  } catch (const std::exception& e) {
    t_startProblem = nullptr;
    throw UsageError("--metrics " + address + ": cannot listen there: " + (problem.empty() ? e.what() : problem),
                     See::kNothing);
  }
  t_startProblem = nullptr;
  // The server's handlers take every path below theirs too; "$" ends the
  // pattern, so that /metrics/x answers 404 as every other path does.
  m_pExposer->RegisterCollectable(m_pCollectable, "/metrics$");
  const std::vector<int> ports = m_pExposer->GetListeningPorts();
  if (!ports.empty()) m_nPort = ports.front();
}

MetricsHttp::~MetricsHttp() = default;

}  // namespace ndcli

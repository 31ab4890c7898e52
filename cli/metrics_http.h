// /metrics over HTTP for Prometheus to scrape, through prometheus-cpp's pull
// exposer: its own threads (two) answer scrapes, each rendering the state
// that MetricsState holds at that moment; any other path answers 404.
//
// Threading: made and destroyed on the main thread, after StopSignal (the
// serving threads inherit its blocked stop signals). A scraper that is slow
// or never reads holds one serving thread, never the main thread or
// DetectionThread: those only ever wait for MetricsState's short lock.
// Ownership: serves until destroyed; the destructor ends the threads.
#pragma once

#include <memory>
#include <string>

namespace prometheus {
class Exposer;
}

namespace ndcli {

class MetricsState;
class StateCollectable;

class MetricsHttp {
 public:
  // Listens on `address` ("127.0.0.1:9184"; port 0: one the system picks).
  // Throws UsageError, with the system's reason, when it cannot.
  MetricsHttp(const std::string& address, std::shared_ptr<const MetricsState> state);
  ~MetricsHttp();
  MetricsHttp(const MetricsHttp&) = delete;
  MetricsHttp& operator=(const MetricsHttp&) = delete;

  // The port listened on.
  int port() const { return m_nPort; }

 private:
  std::shared_ptr<StateCollectable> m_pCollectable;
  std::unique_ptr<prometheus::Exposer> m_pExposer;
  int m_nPort = 0;
};

}  // namespace ndcli

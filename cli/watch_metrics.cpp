/*
 * Collects what watch learns in one MetricsState and offers it through a file, an HTTP server or
 * both. StartMetrics builds the collector only when the settings name one of these. Events and
 * passes change the state; Publish then brings the file up to date.
 */
#include "watch_metrics.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <localfacts/address_count.h>

#include "metrics_file.h"
#include "metrics_http.h"
#include "metrics_state.h"

namespace ndcli {

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class PrometheusMetrics : public WatchMetrics {
 public:
  explicit PrometheusMetrics(const Settings& settings)
      : m_pState(std::make_shared<MetricsState>(settings)) {
    // The module dates its first reading of the table now.
    m_pState->Addresses(ndlocal::Ipv4AddressCount(), Now());
    // Made after the first address count is in the state, so neither output starts without it.
    if (!settings.metricsFile.empty()) m_oFile.emplace(settings.metricsFile, m_pState);
    if (!settings.metricsAddress.empty()) {
      m_oHttp.emplace(settings.metricsAddress, m_pState);
      if (settings.verbose) {
        const std::string& a = settings.metricsAddress;
        // Cuts at the last colon, so "[::1]:9100" leaves "[::1]"; the port comes from the server
        // itself.
        std::fprintf(stderr, "netdetect: serving metrics at http://%s:%d/metrics\n", a.substr(0, a.rfind(':')).c_str(),
                     m_oHttp->port());
      }
    }
  }

  void Event(const WatchEvent& event) override {
    if (event.kind == EventKind::kAddressesChanged) {
      // The event carries only a date, so the addresses are counted afresh.
      m_pState->Addresses(ndlocal::Ipv4AddressCount(), static_cast<double>(event.lastChange));
    } else {
      m_pState->Event(event);
    }
  }
  void Pass(const ndhost::ProbeFacts& facts) override { m_pState->Pass(facts); }
  void Publish(uint64_t dropped) override {
    // Set before the update, so that the file includes the new drops.
    m_pState->Dropped(dropped);
    if (m_oFile) m_oFile->Update();
  }

 private:
  const std::shared_ptr<MetricsState> m_pState;
  std::optional<MetricsFile> m_oFile;
  std::optional<MetricsHttp> m_oHttp;  // last: stops serving before the rest goes
};

}  // namespace

bool MetricsBuilt() { return true; }

std::unique_ptr<WatchMetrics> StartMetrics(const Settings& settings) {
  if (settings.metricsAddress.empty() && settings.metricsFile.empty()) return nullptr;
  return std::make_unique<PrometheusMetrics>(settings);
}

}  // namespace ndcli

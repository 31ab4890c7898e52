#include "metrics_options.h"

#include <charconv>

#include "usage_error.h"

namespace ndcli {

namespace {

// A decimal number up to `max`, all of `text`.
bool Number(std::string_view text, unsigned max) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && text.size() <= 5 && error == std::errc() && end == text.data() + text.size() &&
         value <= max;
}

// Dotted IPv4, a colon, a port: the one form the server takes here, and one
// that names the address to listen on, so that nothing listens beyond
// loopback unless someone wrote it.
bool AddressAndPort(const std::string& text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || !Number(std::string_view(text).substr(colon + 1), 65535)) return false;
  std::string_view host = std::string_view(text).substr(0, colon);
  for (int part = 0; part < 4; ++part) {
    const size_t dot = part < 3 ? host.find('.') : host.size();
    if (dot == std::string_view::npos || !Number(host.substr(0, dot), 255) || dot > 3) return false;
    host.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return host.empty();
}

}  // namespace

void AddMetricsOptions(CLI::App& watch, Options& o) {
  watch.add_option("--metrics", o.metrics,
                   "Serve Prometheus metrics at http://ADDR:PORT/metrics while watching (e.g. 127.0.0.1:9184)")
      ->type_name("ADDR:PORT");
  watch.add_option("--metrics-file", o.metricsFile,
                   "Write the same metrics to FILE, replaced after every change and every pass")
      ->type_name("FILE");
}

void SetMetrics(Settings& s, const Options& options) {
  if (options.metrics) {
    if (!AddressAndPort(*options.metrics)) {
      throw UsageError("--metrics: '" + *options.metrics +
                       "' is not an IPv4 address and a port, e.g. 127.0.0.1:9184 (0.0.0.0:9184 for every "
                       "address)");
    }
    s.metricsAddress = *options.metrics;
  }
  if (options.metricsFile) {
    if (options.metricsFile->empty()) throw UsageError("--metrics-file: the file's path is empty");
    s.metricsFile = *options.metricsFile;
  }
}

}  // namespace ndcli

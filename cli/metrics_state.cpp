/*
 * Gathers what the watch learns into one state and renders it as Prometheus metric families.
 * Event, Pass, Addresses and Dropped each change the state under the mutex and raise its
 * generation, which tells a reader whether rendering again is worth it. Families copies the state
 * and the sweep histogram under one lock, then builds its output from the copies with the lock
 * released. Values not known yet are mostly left out rather than shown as zero.
 */
#include "metrics_state.h"

#include <chrono>

#include "reasons.h"

namespace ndcli {

namespace {

// Sizes levelChanges and bounds the loops over levels, so kFull must stay the highest Connectivity
// value, with the values running from 0 without gaps.
constexpr int kLevels = static_cast<int>(ndhost::Connectivity::kFull) + 1;

// From a sweep answered at once to the bound of a black-holed connection
// attempt (21 s) and a silent server's 10 s on top of one that answered.
const prometheus::Histogram::BucketBoundaries kSweepBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                                               1,     2.5,  5,     10,   21,  30};

double Seconds(std::chrono::system_clock::time_point when) {
  return std::chrono::duration<double>(when.time_since_epoch()).count();
}

prometheus::MetricFamily Family(const char* name, const char* help, prometheus::MetricType type) {
  prometheus::MetricFamily f;
  f.name = name;
  f.help = help;
  f.type = type;
  return f;
}

prometheus::ClientMetric Gauge(double value, std::vector<prometheus::ClientMetric::Label> labels = {}) {
  prometheus::ClientMetric m;
  m.label = std::move(labels);
  m.gauge.value = value;
  return m;
}

prometheus::ClientMetric Counter(double value, std::vector<prometheus::ClientMetric::Label> labels = {}) {
  prometheus::ClientMetric m;
  m.label = std::move(labels);
  m.counter.value = value;
  return m;
}

prometheus::MetricFamily OneGauge(const char* name, const char* help, double value) {
  prometheus::MetricFamily f = Family(name, help, prometheus::MetricType::Gauge);
  f.metric.push_back(Gauge(value));
  return f;
}

const char* LevelName(int level) { return ndhost::ConnectivityName(static_cast<ndhost::Connectivity>(level)); }

}  // namespace

// Settings are kept by reference and read again in Pass, so they must outlive this object. The
// counts start at zero for each level, which keeps the indexing in SetLevel and Families in range.
MetricsState::MetricsState(const Settings& settings) : m_Settings(settings), m_Sweeps(kSweepBuckets) {
  m_State.levelChanges.assign(kLevels, 0);
}

// Takes the state by reference and does not lock: the caller holds m_Mutex. The level's time moves
// with each change of level, the Internet's only when kFull is entered or left. Going from kFull
// to kNone at 100 sets both times to 100 and adds one to levelChanges for kNone; a later move
// between two levels below kFull at 160 sets levelChanged to 160 and leaves internetChanged at
// 100.
void MetricsState::SetLevel(State& s, ndhost::Connectivity level, double at) {
  if (s.level == level) return;
  // The first level known is where watch starts, not a change.
  if (s.level) ++s.levelChanges[static_cast<int>(level)];
  // False while no level is known, as an empty optional equals no value; the test for an empty
  // level below still dates the first one.
  const bool wasFull = s.level == ndhost::Connectivity::kFull;
  if (!s.level || wasFull != (level == ndhost::Connectivity::kFull)) s.internetChanged = at;
  s.level = level;
  s.levelChanged = at;
}

// Turns the event into a network state and a level before taking the lock. Times come from the
// event's own date, not from the moment it is handled here, so a delay in the queue does not shift
// them.
void MetricsState::Event(const WatchEvent& e) {
  std::optional<bool> network;
  std::optional<ndhost::Connectivity> level;
  switch (e.kind) {
    case EventKind::kNetworkAvailable:
      network = true;
      level = e.level();
      break;
    case EventKind::kNetworkUnavailable:
      network = false;
      level = e.level();
      break;
    case EventKind::kInternetAvailable:
    case EventKind::kInternetUnavailable:
    case EventKind::kConnectivityChanged:
      // An Internet event says the network is there: the module looks for
      // the Internet only then.
      network = true;
      level = e.level();
      break;
    case EventKind::kAddressesChanged:
    case EventKind::kPollNotice:
      // These kinds carry no level to store; returning here also guarantees that level is set
      // where it is dereferenced below.
      return;
  }
  const double at = Seconds(e.when);
  std::lock_guard lock(m_Mutex);
  State& s = m_State;
  // An empty networkUp differs from both true and false, so the first event dates the network
  // state too.
  if (s.networkUp != network) {
    s.networkUp = network;
    s.networkChanged = at;
  }
  SetLevel(s, *level, at);
  ++s.generation;
}

// The sweep's duration is the sum of its attempts: 0.02 s and 0.2 s are observed as 0.22, which
// falls in the bucket up to 0.25. The keys are built before locking, to keep the lock short. A
// server tried twice with the same result adds two to one counter.
void MetricsState::Pass(const ndhost::ProbeFacts& facts) {
  double seconds = 0;
  std::vector<std::pair<std::string, std::string>> attempts;
  for (size_t i = 0; i < facts.attempts.size(); ++i) {
    const ndhost::ProbeAttempt& a = facts.attempts[i];
    seconds += a.seconds;
    // The server as configured (or the proxy): bounded by the settings,
    // never by what a server or portal sent.
    attempts.emplace_back(AttemptTarget(a, i, m_Settings), OutcomeName(a.result));
  }
  std::lock_guard lock(m_Mutex);
  m_Sweeps.Observe(seconds);
  for (auto& key : attempts) ++m_State.attempts[std::move(key)];
  ++m_State.generation;
}

void MetricsState::Addresses(std::optional<size_t> count, double changedAt) {
  std::lock_guard lock(m_Mutex);
  m_State.addresses = count;
  m_State.addressesChanged = changedAt;
  ++m_State.generation;
}

// Takes the running total, not an increment. An unchanged total leaves the generation alone, so
// that repeated calls cause no new write of the metrics file.
void MetricsState::Dropped(uint64_t total) {
  std::lock_guard lock(m_Mutex);
  if (m_State.dropped == total) return;
  m_State.dropped = total;
  ++m_State.generation;
}

uint64_t MetricsState::Generation() const {
  std::lock_guard lock(m_Mutex);
  return m_State.generation;
}

std::vector<prometheus::MetricFamily> MetricsState::Families() const {
  State s;
  prometheus::ClientMetric sweeps;
  {
    // Both copies belong under the same lock: Pass updates the histogram and the attempts
    // together, and a gap between the two copies could show a sweep without its attempts.
    std::lock_guard lock(m_Mutex);
    s = m_State;
    sweeps = m_Sweeps.Collect();
  }
  using prometheus::MetricType;
  std::vector<prometheus::MetricFamily> out;

  prometheus::MetricFamily build =
      Family("netdetect_build_info", "The netdetect that serves these metrics: 1, with its version", MetricType::Gauge);
  build.metric.push_back(Gauge(1, {{"version", NETDETECT_VERSION}}));
  out.push_back(std::move(build));

  // The state appears once the first pass told it: before that nothing is
  // known, and a made-up "offline" would raise alerts.
  if (s.networkUp && s.level) {
    out.push_back(OneGauge("netdetect_network_up", "1 while the machine has a network connection", *s.networkUp));
    out.push_back(OneGauge("netdetect_internet_up", "1 while the Internet is reachable (connectivity level full)",
                           *s.level == ndhost::Connectivity::kFull));
    prometheus::MetricFamily levels = Family(
        "netdetect_connectivity", "1 for the connectivity level of the last pass, 0 for every other",
        MetricType::Gauge);
    for (int level = 0; level < kLevels; ++level) {
      // The comparison gives 1 for the current level and 0 for the others, so each level keeps its
      // own series and exactly one of them is 1.
      levels.metric.push_back(Gauge(static_cast<int>(*s.level) == level, {{"level", LevelName(level)}}));
    }
    out.push_back(std::move(levels));
    out.push_back(OneGauge("netdetect_network_last_change_timestamp_seconds",
                           "When the network last came or went (or watch first saw it), seconds since the epoch",
                           s.networkChanged));
    out.push_back(OneGauge("netdetect_internet_last_change_timestamp_seconds",
                           "When the Internet last became reachable or unreachable (or watch first saw it), "
                           "seconds since the epoch",
                           s.internetChanged));
    out.push_back(OneGauge("netdetect_connectivity_last_change_timestamp_seconds",
                           "When the connectivity level last changed (or watch first saw it), seconds since the epoch",
                           s.levelChanged));
  }
  out.push_back(OneGauge("netdetect_ipv4_addresses_last_change_timestamp_seconds",
                         "When the IPv4 address table last changed (or watch first read it), seconds since the epoch",
                         s.addressesChanged));
  // An unreadable table leaves the count out, since 0 would claim that the machine has no address.
  if (s.addresses) {
    out.push_back(OneGauge("netdetect_ipv4_addresses", "Rows of the IPv4 address table the module reads",
                           static_cast<double>(*s.addresses)));
  }

  prometheus::MetricFamily changes = Family(
      "netdetect_connectivity_changes_total", "Changes of the connectivity level, by the level reached",
      MetricType::Counter);
  // Levels never reached are sent as 0, so that Prometheus sees the first change as a step from 0
  // to 1 instead of a series that begins at 1.
  for (int level = 0; level < kLevels; ++level) {
    changes.metric.push_back(Counter(static_cast<double>(s.levelChanges[level]), {{"level", LevelName(level)}}));
  }
  out.push_back(std::move(changes));

  prometheus::MetricFamily duration = Family(
      "netdetect_sweep_duration_seconds", "How long each sweep of the servers took", MetricType::Histogram);
  duration.metric.push_back(std::move(sweeps));
  out.push_back(std::move(duration));

  prometheus::MetricFamily attempts = Family(
      "netdetect_probe_attempts_total", "Probe attempts, by server (as configured) and result", MetricType::Counter);
  for (const auto& [key, count] : s.attempts) {
    attempts.metric.push_back(Counter(static_cast<double>(count), {{"server", key.first}, {"result", key.second}}));
  }
  // Servers and results become labels only once an attempt was counted, so before the first one
  // there is no sample to send.
  if (!attempts.metric.empty()) out.push_back(std::move(attempts));

  prometheus::MetricFamily dropped = Family(
      "netdetect_events_dropped_total", "Events dropped before the --exec program ran for them", MetricType::Counter);
  dropped.metric.push_back(Counter(static_cast<double>(s.dropped)));
  out.push_back(std::move(dropped));
  return out;
}

}  // namespace ndcli

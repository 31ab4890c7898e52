#include "settings.h"

#include <hostapi/trace_texts.h>

#include <charconv>
#include <cctype>
#include <cmath>

#include "child_process.h"
#include "config_file.h"
#include "default_module.h"
#include "environment.h"
#include "metrics_options.h"
#include "module_registry.h"
#include "printable.h"
#include "usage_error.h"

namespace ndcli {

namespace {

// Used only when neither the command line nor a configuration file names a
// server: well-known public servers that answer on port 80, of different
// owners, none of them a host that package mirrors or caches stand in for
// on local networks (a local stand-in would show the network, not the
// Internet). Their names must resolve to public addresses: one that does
// not is a portal sign (host/connectivity.h).
const std::vector<std::string> kDefaultServers = {
    "http://www.wikipedia.org/",
    "http://www.example.com/",
    "http://www.iana.org/",
};
// TCP connect with the HTTP request needs no privileges; ICMP only on request.
constexpr hostapi::tDWORD kDefaultProbes = hostapi::pfConnect | hostapi::pfHttp;

hostapi::tDWORD ProbeFlags(const std::vector<std::string>& names, const std::string& where) {
  hostapi::tDWORD flags = 0;
  for (const std::string& name : names) {
    if (name == "icmp") {
      flags |= hostapi::pfIcmp;
    } else if (name == "connect") {
      flags |= hostapi::pfConnect;
    } else if (name == "http") {
      // The request is sent on an established connection: http implies connect.
      flags |= hostapi::pfConnect | hostapi::pfHttp;
    } else {
      throw UsageError(where + ": unknown probe " + Quoted(name) + "; use icmp, connect or http");
    }
  }
  if (flags == 0) throw UsageError(where + ": no probe named; use icmp, connect or http");
  return flags;
}

hostapi::tDWORD TraceLevel(const std::string& text) {
  if (text == "errors") return hostapi::kTraceError;
  if (text == "lifecycle") return hostapi::kTraceLifecycle;
  if (text == "detail") return hostapi::kTraceDetail;
  if (text == "all") return 0xFFFFFFFF;
  hostapi::tDWORD level = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw UsageError("--trace: " + Quoted(text) +
                     " is not a level; use a number such as 500, or errors, lifecycle, detail, all");
  }
  return level;
}

// A year: longer than any boot or link would take, and far inside what the
// millisecond count holds.
constexpr double kLongestTimeout = 365.0 * 24 * 3600;

// Seconds as typed for `option`, from 0 to `most` (said as `range`).
std::chrono::milliseconds SecondsOption(const std::string& text, const std::string& option, double most,
                                        const std::string& range) {
  double seconds = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds < 0 || seconds > most) {
    // A unit is the one mistake worth naming: the number is always seconds.
    const bool unit = !text.empty() && std::isalpha(static_cast<unsigned char>(text.back())) &&
                      std::isdigit(static_cast<unsigned char>(text.front()));
    throw UsageError(option + ": " + Quoted(text) + " is not a number of seconds " + range +
                     (unit ? "; write seconds without a unit, as 90 for a minute and a half" : ""));
  }
  // Upwards: a time-out of a fraction of a millisecond is still one.
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

std::chrono::milliseconds WaitTimeout(const std::string& text) {
  return SecondsOption(text, "--timeout", kLongestTimeout, "from 0 (no limit) to 31536000 (a year)");
}

// Past the module's bound of a probe the delay only orders the calls one
// after another; an hour is far past it.
constexpr double kLongestStagger = 3600;

std::chrono::milliseconds StaggerDelay(const std::string& text) {
  return SecondsOption(text, "--stagger", kLongestStagger, "from 0 (every server at once) to 3600");
}

// The embedded servers are not ours: a fleet of machines watching with them
// asks each at most once per machine in this time.
constexpr std::chrono::seconds kDefaultServersInterval{300};

std::chrono::seconds ProbeInterval(const std::string& text) {
  unsigned seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds > 86400) {
    throw UsageError("--probe-interval: '" + text + "' is not a whole number of seconds from 0 (every pass) to "
                     "86400 (a day)");
  }
  return std::chrono::seconds(seconds);
}

std::string ModulePath(const Options& options) {
  if (options.moduleFile) return *options.moduleFile;
  if (std::optional<std::string> fromEnvironment = EnvironmentValue("NETDETECT_MODULE")) return *fromEnvironment;
  return DefaultModulePath();
}

// Runs a check of values from the configuration file: its error points to
// the file's part of the manual.
template <typename Check>
auto FromConfig(Check check) {
  try {
    return check();
  } catch (const UsageError& e) {
    throw UsageError(e.what(), See::kConfigFile);
  }
}

void SetServers(Settings& s, const Options& options, const ConfigFile& config) {
  std::vector<std::string> urls;
  std::string where = "--server";
  const bool fromConfig = options.servers.empty() && config.hasServers;
  if (!options.servers.empty()) {
    urls = options.servers;
  } else if (fromConfig) {
    urls = config.servers;
    where = config.Where("servers");
  } else {
    urls = kDefaultServers;
    s.defaultServers = true;
  }
  const auto parse = [&] {
    // An empty list would make the module report the Internet reachable
    // without probing anything; nobody means that.
    if (urls.empty()) throw UsageError(where + " is empty; list at least one server URL");
    for (const std::string& url : urls) {
      s.servers.push_back(ParseServerUrl(url, where));
      const std::string path = UrlPath(url);
      if (!path.empty() && path != "/") {
        s.warnings.push_back(where + " " + Quoted(url) + ": the probe requests a fixed path of its own, not " +
                             Quoted(path) + "; only the host and port are used");
      }
    }
    return 0;
  };
  if (fromConfig) {
    FromConfig(parse);
  } else {
    parse();
  }
  s.policy.urls = urls;
}

ndhost::Connectivity AcceptLevel(const std::string& text) {
  if (auto level = ndhost::ParseConnectivity(text)) return *level;
  throw UsageError("--accept: " + Quoted(text) + " is not a level; use none, local, limited, portal or full");
}

void SetProxies(Settings& s, const Options& options, const ConfigFile& config) {
  if (options.proxy) {
    s.policy.anyProxy = ParseProxy(*options.proxy, "--proxy");
  } else if (config.proxy) {
    s.policy.anyProxy = FromConfig([&] { return ParseProxy(*config.proxy, config.Where("proxy")); });
  }
  for (const auto& [url, proxy] : config.proxies) {
    const std::string where = config.Where("proxies." + url);
    s.policy.proxyByUrl[url] = FromConfig([&] {
      ParseServerUrl(url, where);
      return ParseProxy(proxy, where);
    });
  }
}

hostapi::tDWORD Probes(const Options& options, const ConfigFile& config) {
  if (!options.probes.empty()) return ProbeFlags(options.probes, "--probe");
  if (!config.hasProbes) return kDefaultProbes;
  // As for servers: an empty list is a mistake, never "the defaults".
  return FromConfig([&] { return ProbeFlags(config.probes, config.Where("probes")); });
}

}  // namespace

Settings BuildSettings(const Options& options) {
  ConfigFile config = LoadConfig(options.configFile);
  if (options.registryFile) ApplyRegistryFile(*options.registryFile);
  Settings s;
  s.command = options.command;
  s.configPath = config.path;
  s.modulePath = ModulePath(options);
  SetServers(s, options, config);
  SetProxies(s, options, config);
  s.policy.probeFlags = Probes(options, config);
  s.noDialup = options.noDialup || (config.dialup && !*config.dialup);
  s.json = options.json;
  s.verbose = options.verbose;
  if (options.traceLevel) s.traceLevel = TraceLevel(*options.traceLevel);
  if (options.net || options.inet) {
    s.watchNet = options.net;
    s.watchInet = options.inet;
  }
  if (options.command == Command::kWait && options.net && options.inet) {
    throw UsageError("--net and --inet: wait for the network or for the Internet, not both");
  }
  s.waitForNetwork = options.net;
  if (options.timeout) {
    (options.command == Command::kCheck ? s.checkTimeout : s.waitTimeout) = WaitTimeout(*options.timeout);
  }
  if (options.accept) s.accept = AcceptLevel(*options.accept);
  if (options.stagger) s.stagger = StaggerDelay(*options.stagger);
  if (options.exec) {
    s.execPath = FindProgram(*options.exec);
    s.execProgram = *options.exec;
  }
  SetMetrics(s, options);
  s.probeInterval = options.probeInterval ? ProbeInterval(*options.probeInterval)
                    : s.defaultServers   ? kDefaultServersInterval
                                         : std::chrono::seconds(0);
  return s;
}

const std::vector<std::string>& DefaultServers() { return kDefaultServers; }

// Joins the words in a fixed order, whatever order the probes were named in. The default flags
// give "TCP connect + HTTP request on port 80", and 0 gives an empty string.
std::string DescribeProbes(hostapi::tDWORD flags) {
  std::string words;
  auto add = [&](const char* word) { words += (words.empty() ? "" : " + ") + std::string(word); };
  if (flags & hostapi::pfIcmp) add("ICMP echo");
  if (flags & hostapi::pfConnect) add("TCP connect");
  if (flags & hostapi::pfHttp) add("HTTP request on port 80");
  return words;
}

}  // namespace ndcli

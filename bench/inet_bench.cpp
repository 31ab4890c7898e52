// The cost of IsInetAvailable when the policy's one server answers a TCP
// connection on loopback (flags pfConnect, the fake "wininet.dll" reporting a
// LAN connection), beside a bare socket + connect + close to the same server
// in the same run. The difference is the module's own work: the host
// requests, address extraction, name resolution and the traces. Between the
// two, "PlatformConnect" times the platform layer's socket + connect +
// closesocket alone: what a blocking connect bounded to 21 s costs the
// Linux stand-in beyond the bare calls.
//
// "IsInetAvailable/AllTracesKept" leaves the host stand-in's default filter
// (every trace formatted and stored); "IsInetAvailable/FailuresKept" keeps
// levels up to 300 only, as a host in service would. The module hands every
// trace's format and values to the host either way: it cannot ask the host's
// level. The host reads the probe outcomes from the values of each, and
// formats and stores only those its filter keeps.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include <benchmark/benchmark.h>

#include <host/host.h>
#include <host/policy.h>
#include <win32/test_seams.h>
#include <win32/wininet.h>

#include "platform_connect.h"
#include "support/fake_system.h"
#include "support/recording_server.h"
#include "support/winsock_started.h"

namespace {

struct Setup {
  ndtest::RecordingServer server{{}};
  ndhost::Host host;
  std::unique_ptr<ndhost::PolicyAnswerer> policy;
  void* object = nullptr;
};
Setup* g_Setup = nullptr;

void IsInetAvailable(benchmark::State& state, hostapi::tDWORD maxTraceLevel) {
  g_Setup->host.traces().SetMaxLevel(maxTraceLevel);
  g_Setup->host.traces().Clear();
  for (auto _ : state) {
    if (g_Setup->host.IsInetAvailable(g_Setup->object) != 0) {
      state.SkipWithError("IsInetAvailable did not find the server");
      return;
    }
  }
  g_Setup->host.traces().Clear();
}

void BareConnect(benchmark::State& state) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(g_Setup->server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (auto _ : state) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      state.SkipWithError("connect failed");
      return;
    }
    ::close(fd);
  }
}


void PlatformConnect(benchmark::State& state) {
  const ndtest::WinsockStarted winsock;
  for (auto _ : state) {
    if (!ndbench::PlatformConnectOnce(g_Setup->server.port())) {
      state.SkipWithError("connect failed");
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  win32::test::FakeLibraries libraries;  // outlives the host below
  ndtest::fake::Install(libraries);
  ndtest::fake::wininet.Answer(win32::TRUE, win32::INTERNET_CONNECTION_LAN);
  auto setup = std::make_unique<Setup>();
  if (!setup->host.Load(NETDETECT_MODULE_PATH).ok() ||
      setup->host.CallEntry(hostapi::kReasonLoad).returned != 1) {
    return 1;
  }
  setup->policy = std::make_unique<ndhost::PolicyAnswerer>(
      setup->host, ndhost::Policy{.urls = {setup->server.Url()}, .probeFlags = hostapi::pfConnect});
  setup->object = setup->host.CreateObject().object;
  if (setup->object == nullptr) return 1;
  g_Setup = setup.get();

  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("IsInetAvailable/AllTracesKept", IsInetAvailable, 0xFFFFFFFF);
  benchmark::RegisterBenchmark("IsInetAvailable/FailuresKept", IsInetAvailable, 300);
  benchmark::RegisterBenchmark("PlatformConnect", PlatformConnect);
  benchmark::RegisterBenchmark("BareConnect", BareConnect);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  setup->host.Unload();
  setup->policy.reset();
  return 0;
}

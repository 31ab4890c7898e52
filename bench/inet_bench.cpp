// The cost of IsInetAvailable when the policy's one server answers a TCP
// connection on loopback (flags pfConnect, the fake "wininet.dll" reporting a
// LAN connection), beside a bare socket + connect + close to the same server
// in the same run. The difference is the module's own work: the host
// requests, address extraction, name resolution and the traces.
//
// The host keeps only traces of level 300 and below, as a host in service
// would; the module still formats every trace it makes.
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

#include "support/fake_system.h"
#include "support/recording_server.h"

namespace {

struct Setup {
  ndtest::RecordingServer server{{}};
  ndhost::Host host;
  std::unique_ptr<ndhost::PolicyAnswerer> policy;
  void* object = nullptr;
};
Setup* g_Setup = nullptr;

void IsInetAvailable(benchmark::State& state) {
  for (auto _ : state) {
    if (g_Setup->host.IsInetAvailable(g_Setup->object) != 0) {
      state.SkipWithError("IsInetAvailable did not find the server");
      return;
    }
  }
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

BENCHMARK(IsInetAvailable);
BENCHMARK(BareConnect);

}  // namespace

int main(int argc, char** argv) {
  win32::test::FakeLibraries libraries;  // outlives the host below
  ndtest::fake::Install(libraries);
  ndtest::fake::wininet.Answer(win32::TRUE, win32::INTERNET_CONNECTION_LAN);
  auto setup = std::make_unique<Setup>();
  setup->host.traces().SetMaxLevel(300);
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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  setup->host.Unload();
  setup->policy.reset();
  return 0;
}

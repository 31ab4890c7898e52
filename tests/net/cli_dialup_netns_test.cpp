// netdetect check on a machine with a running dial-up link next to its LAN:
// whether the module loads the dial-up library, as the command and the
// registry values it reads decide.
//
// The dial-up link is a tun device in the client namespace whose descriptor
// the test holds (so it has carrier), with a peer address: the connection
// flags then carry the modem bit, and only with that bit does the module ask
// the dial-up library for its connections. The LAN link stays up as well, so
// every case still reaches the server and ends with the same exit status.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/netdetect.h>

#include "net/cli_namespaces.h"
#include "net/cli_process.h"
#include "support/held_tun.h"
#include "support/temp_file.h"
#include "support/trace_text.h"

namespace {

using namespace std::chrono_literals;
using ndtest::CliResult;

using ndtest::kHttpOk;
constexpr const char* kTun = "ndppp0";
// A trace as --trace prints it.
std::string Printed(const hostapi::tTraceText& text) {
  return std::to_string(text.level) + "\t" + text.format + "\n";
}
const std::string kLoading = Printed(ndtest::trace::kRasLoading);
// The registry file's line that sets the module's dial-up switch.
std::string SwitchLine(const std::string& data) {
  return "HKLM\\" + std::string(hostapi::kDialupSwitchKey) + "\\" + hostapi::kDialupSwitchValue + " = " + data +
         "\n";
}
const std::string kSkipped = Printed(ndtest::trace::kRasSkipped);

struct DialupCase {
  const char* name;
  std::vector<std::string> args;
  std::string registry;  // the text of a --registry file; empty: none
  std::string traced;
  std::string notTraced;
  bool dialupTold = true;  // "dial-up installed" on the network line
};

void PrintTo(const DialupCase& c, std::ostream* os) { *os << c.name; }

class CliDialupTest : public ndtest::CliNamespacesTest,
                      public ::testing::WithParamInterface<DialupCase> {
 protected:
  void SetUp() override {
    CliNamespacesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetLink(true);
    ASSERT_NO_FATAL_FAILURE(m_pTun = std::make_unique<ndtest::HeldTun>(*m_pClient, kTun));
    ASSERT_NO_FATAL_FAILURE(
        ndtest::BringUpPointToPoint(*m_pClient, kTun, "10.79.0.1", "10.79.0.2"));
    ASSERT_TRUE(m_pClient->WaitForCarrier(kTun, true));
  }

  std::unique_ptr<ndtest::HeldTun> m_pTun;
};

TEST_P(CliDialupTest, DialupLibraryIsLoadedUnlessForbidden) {
  const DialupCase& c = GetParam();
  auto server = StartServer(8080, kHttpOk);
  std::vector<std::string> args = {"check", "--config", "/dev/null", "--trace", "500", "--server",
                                   ndtest::Url(kServerAddress, 8080)};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::unique_ptr<ndtest::TempFile> registry;
  if (!c.registry.empty()) {
    registry = std::make_unique<ndtest::TempFile>(c.registry);
    args.insert(args.end(), {"--registry", registry->path()});
  }

  CliResult r = ndtest::RunCli(args, clientName(), 60s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Both links are seen: the modem bit is what sends the module to the
  // dial-up library at all.
  EXPECT_NE(r.out.find("network:   on (modem, LAN"), std::string::npos) << r.out;
  // With a dial-up link the installed dial-up software is worth telling,
  // unless the command itself kept the module from the dial-up library.
  EXPECT_EQ(r.out.find("dial-up installed") != std::string::npos, c.dialupTold) << r.out;
  EXPECT_NE(r.err.find(c.traced), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(c.notTraced), std::string::npos) << r.err;
  // The server's thread counts a connection a moment after the command
  // has made and closed it.
  EXPECT_TRUE(server->WaitForConnections(1, 0));
  EXPECT_EQ(server->Accepted(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliDialupTest,
    ::testing::Values(
        DialupCase{"ByDefault", {}, "", kLoading, kSkipped},
        DialupCase{"NoDialupOption", {"--no-dialup", "--verbose"}, "", kSkipped, kLoading, false},
        DialupCase{"RegistryFile", {}, SwitchLine("dword:1"),
                   kSkipped, kLoading},
        // A zero value forbids nothing.
        DialupCase{"RegistryFileWithZero", {}, SwitchLine("dword:0"),
                   kLoading, kSkipped}),
    [](const ::testing::TestParamInfo<DialupCase>& info) { return std::string(info.param.name); });

}  // namespace

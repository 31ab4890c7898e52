// netdetect check through a real HTTP proxy (tinyproxy) on a network where
// only the proxy may reach the server, as behind a firewall that lets users
// out through the proxy alone.
//
// Topology: the command and the proxy both run in the client namespace; the
// proxy listens on 127.0.0.1:80 and is named "localhost" (it refuses a
// request whose host line is its own address in digits, and it admits
// clients from loopback only) and forwards to the server on 10.77.0.2:80 in
// the server namespace. A routing rule of the client namespace makes
// 10.77.0.2 unreachable for root, who runs the command; the proxy runs as
// the user "nobody" (the namespace lets users bind port 80) and keeps the
// route. (The command stays root so that it can load its files wherever the
// build tree lies.)
#include <pwd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/cli_namespaces.h"
#include "net/cli_process.h"
#include "support/netns.h"
#include "support/tinyproxy.h"
#include "support/trace_text.h"

namespace {

using namespace std::chrono_literals;
using ndtest::CliResult;

constexpr const char* kProxyUser = "nobody";
using ndtest::kHttpOk;

class CliProxyTest : public ndtest::CliNamespacesTest {
 protected:
  void SetUp() override {
    CliNamespacesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!ndtest::TinyProxy::Installed()) GTEST_SKIP() << "needs tinyproxy (scripts/install-deps.sh)";
    ASSERT_NE(getpwnam(kProxyUser), nullptr) << "no user " << kProxyUser;
    SetLink(true);
    // Both go with the namespace, also when the test fails.
    ASSERT_EQ(ndtest::RunProgram({"ip", "netns", "exec", clientName(), "sysctl", "-qw",
                                  "net.ipv4.ip_unprivileged_port_start=0"}),
              0);
    ASSERT_TRUE(m_pClient->Ip({"rule", "add", "to", std::string(kServerAddress) + "/32", "uidrange",
                               "0-0", "unreachable", "priority", "100"}));
  }

  // netdetect check run inside the client namespace by the barred user.
  CliResult Check(std::vector<std::string> args) {
    std::vector<std::string> argv = {ndtest::CliPath(), "check", "--config", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ndtest::CliProcess(argv, clientName()).Finish(60s);
  }
};

TEST_F(CliProxyTest, CheckSucceedsThroughTheProxyWhenOnlyTheProxyReachesTheServer) {
  auto server = StartServer(80, kHttpOk);
  ndtest::TinyProxy proxy(clientName(), "127.0.0.1", 80, kServerAddress, 80, kProxyUser);
  const std::vector<std::string> common = {"--server", "http://" + std::string(kServerAddress) + "/",
                                           "--probe", "connect,http"};

  CliResult direct = Check(common);
  EXPECT_EQ(direct.status, 1) << direct.out << direct.err;
  EXPECT_NE(direct.out.find("not reachable: there is no route to the server\n"
                            "           http://10.77.0.2/ (10.77.0.2:80): no route to the server"),
            std::string::npos)
      << direct.out;
  EXPECT_EQ(server->Accepted(), 0) << "the rule let the command through";

  std::vector<std::string> viaProxy = common;
  viaProxy.insert(viaProxy.end(), {"--proxy", "localhost:80", "--trace", "600"});
  CliResult proxied = Check(viaProxy);
  EXPECT_EQ(proxied.status, 0) << proxied.out << proxied.err << proxy.Log();
  EXPECT_NE(proxied.out.find("reachable: proxy localhost:80 answered: HTTP 200 OK; the proxy's own route onward "
                             "was not checked"),
            std::string::npos)
      << proxied.out;
  // The answer the module read is the server's status line (the proxy's own
  // are errors). The proxy may send that line in a segment of its own, so the
  // module's one read need not reach the proxy's mark after it.
  EXPECT_NE(proxied.err.find(ndtest::TraceHead(ndtest::trace::kReceived) + "HTTP/1.0 200 OK\\x0D\\x0A"),
            std::string::npos)
      << proxied.err;
  // The server got the module's request as the proxy forwards it: the URL
  // made absolute from the host line, and the proxy's mark.
  ASSERT_TRUE(server->WaitForConnections(1, 1)) << proxy.Log();
  // The server's thread counts a connection a moment after the command
  // has made and closed it.
  EXPECT_TRUE(server->WaitForConnections(1, 0));
  EXPECT_EQ(server->Accepted(), 1);
  const std::string forwarded = server->Connections().at(0).received;
  EXPECT_EQ(forwarded.rfind("GET http://localhost:80/index/master.xml HTTP/1.0\r\n", 0), 0u) << forwarded;
  EXPECT_NE(forwarded.find("\r\nVia: "), std::string::npos) << forwarded;
  EXPECT_NE(proxy.Log().find("Request (file descriptor"), std::string::npos) << proxy.Log();
}

}  // namespace
